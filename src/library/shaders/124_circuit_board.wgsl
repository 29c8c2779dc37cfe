// Circuit Board: knob a "Density" 0.4, knob b "Signals" 0.5
fn cb124_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// Whether the edge between two cells carries a trace; both cells agree on it.
fn cb124_link(key: vec2<f32>) -> f32 {
    return step(0.48, cb124_hash(key * 1.37 + 11.0));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 6.0 + 14.0 * a;
    let q = p * n + vec2<f32>(0.1 * t, 0.0);
    let fw = length(fwidth(q)) * 0.7071;
    let cell = floor(q);
    let f = q - cell;
    let right = cb124_link(vec2<f32>(cell.x + 0.5, cell.y));
    let left = cb124_link(vec2<f32>(cell.x - 0.5, cell.y));
    let down = cb124_link(vec2<f32>(cell.x, cell.y + 0.5));
    let up = cb124_link(vec2<f32>(cell.x, cell.y - 0.5));
    let c = vec2<f32>(0.5);
    var d = 1.0e3;
    d = min(d, mix(1.0e3, sd_segment(f, c, vec2<f32>(1.0, 0.5), 0.0), right));
    d = min(d, mix(1.0e3, sd_segment(f, c, vec2<f32>(0.0, 0.5), 0.0), left));
    d = min(d, mix(1.0e3, sd_segment(f, c, vec2<f32>(0.5, 1.0), 0.0), down));
    d = min(d, mix(1.0e3, sd_segment(f, c, vec2<f32>(0.5, 0.0), 0.0), up));
    let links = right + left + down + up;
    let trace = 1.0 - smoothstep(0.07 - fw, 0.07 + fw, d);
    // Pads where a trace ends or branches.
    let pad_on = select(0.0, 1.0, links == 1.0 || links >= 3.0);
    let pr = length(f - c);
    let pad = (1.0 - smoothstep(0.2 - fw, 0.2 + fw, pr)) * pad_on;
    let hole = (1.0 - smoothstep(0.08 - fw, 0.08 + fw, pr)) * pad_on;
    // Signals running along the rows and columns.
    let row_h = cb124_hash(vec2<f32>(cell.y, 3.0));
    let col_h = cb124_hash(vec2<f32>(4.0, cell.x));
    let speed = 0.8 + 1.5 * row_h;
    let run_x = fract(q.x * 0.2 - t * speed * 0.5 + row_h * 5.0);
    let run_y = fract(q.y * 0.2 - t * speed * 0.4 + col_h * 5.0);
    let on_row = step(1.0 - b, row_h) * (right + left) * step(abs(f.y - 0.5), 0.1);
    let on_col = step(1.0 - b, col_h) * (down + up) * step(abs(f.x - 0.5), 0.1);
    let tail = mix(10.0, 3.0, b);
    let pulse = max(pow(run_x, tail) * on_row, pow(run_y, tail) * on_col) * trace;
    let live = min(on_row + on_col, 1.0) * trace * 0.12;
    // Chips sit on some blocks of four by four cells.
    let block = floor(cell / 4.0);
    let chip_on = step(0.78, cb124_hash(block + 7.7));
    let bl = q - block * 4.0 - 2.0;
    let chip = (1.0 - smoothstep(-fw, fw, sd_box(bl, vec2<f32>(1.25, 0.95)) - 0.05)) * chip_on;
    let pin_y = abs(fract(bl.x * 2.0) - 0.5);
    let pins = (1.0 - smoothstep(-fw, fw, sd_box(vec2<f32>(pin_y / 2.0, abs(bl.y) - 1.05), vec2<f32>(0.07, 0.12))))
        * step(abs(bl.x), 1.15) * chip_on;
    let board = vec3<f32>(0.02, 0.13, 0.07) * (0.9 + 0.1 * cb124_hash(floor(q * 4.0)));
    let copper = vec3<f32>(0.78, 0.58, 0.25);
    var rgb = board;
    rgb = mix(rgb, copper * 0.6, trace);
    rgb = mix(rgb, copper * 0.9, pad);
    rgb = mix(rgb, vec3<f32>(0.01), hole);
    rgb = rgb + vec3<f32>(0.3, 1.0, 0.8) * (pulse * 1.2 + live);
    rgb = mix(rgb, copper * 0.8, pins);
    rgb = mix(rgb, vec3<f32>(0.04, 0.04, 0.05) + vec3<f32>(0.03) * (0.5 - bl.y * 0.3), chip);
    return vec4<f32>(rgb * color, 1.0);
}
