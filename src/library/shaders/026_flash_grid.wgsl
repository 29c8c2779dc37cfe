// Flash Grid: knob a "Grid" 0.4, knob b "Density" 0.5
// A wall of tiles; on every beat a random set of them flashes and fades; knob b lights more of them.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let n = 3.0 + 12.0 * a;
    let q = p * n;
    let cell = floor(q);
    let f = fract(q) - 0.5;
    let bi = floor(beat);
    let ph = fract(beat);
    let decay = pow(1.0 - ph, 3.0);
    let on = step(hash(cell + vec2<f32>(bi * 7.13, bi * 3.71)), 0.08 + 0.6 * b);
    let idle = 0.05 + 0.04 * sin(t * 1.5 + cell.x * 0.6 - cell.y * 0.4);
    let level = max(on * decay, idle);
    let pc = px * n;
    let d = sd_box(f, vec2<f32>(0.36)) - 0.06;
    let fill = 1.0 - smoothstep(-pc, pc, d);
    let hue = fract(bi * 0.21 + 0.08 * hash(cell + 5.0));
    let tile = mix(hsv2rgb(vec3<f32>(hue, 0.95, 1.0)), vec3<f32>(1.0), on * decay * decay * 0.3);
    var rgb = vec3<f32>(0.01, 0.01, 0.02);
    rgb += tile * fill * level;
    rgb += tile * (1.0 - smoothstep(0.0, 2.0 * pc, abs(d) - 0.5 * pc)) * 0.25;
    rgb += tile * exp(-max(d, 0.0) * 14.0) * on * decay * 0.5 * (1.0 - fill);
    return vec4<f32>(rgb * color, 1.0);
}
