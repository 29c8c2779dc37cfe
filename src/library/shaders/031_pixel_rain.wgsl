// Pixel Rain: knob a "Speed" 0.4, knob b "Density" 0.5
// Columns of chunky pixel glyphs rain down the screen, bright at the head; knob b fills more columns.

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let px = length(fwidth(p)) * 0.7071;
    let n = 22.0;
    let q = p * n;
    let cell = floor(q);
    let col = cell.x;
    let hc = hash(vec2<f32>(col, 1.0));
    let speed = (0.4 + 0.6 * hash(vec2<f32>(col, 2.0))) * (2.0 + 18.0 * a);
    let period = 24.0 + floor(16.0 * hash(vec2<f32>(col, 3.0)));
    let head = t * speed + hc * period;
    let behind = head + cell.y;
    let dist = behind - period * floor(behind / period);
    let trail = (8.0 + 14.0 * hash(vec2<f32>(col, 4.0))) * (0.6 + 0.8 * b);
    let column_on = step(hc, 0.2 + 0.75 * b);
    let bright = (1.0 - smoothstep(0.0, trail, dist)) * column_on;
    let is_head = (1.0 - smoothstep(0.0, 1.0, dist)) * column_on;

    // A glyph of 3 x 4 blocks in a 4 x 5 cell, changing now and then.
    let sub = fract(q) * vec2<f32>(4.0, 5.0);
    let si = floor(sub);
    let sf = fract(sub) - 0.5;
    let change = floor(t * (1.0 + 4.0 * hash(cell + 7.0)) + hash(cell));
    let bit = step(0.45, hash(cell * 5.0 + si + vec2<f32>(change * 1.31, change * 0.77)));
    let in_glyph = step(si.x, 2.5) * step(si.y, 3.5);
    let pc = px * n * 4.0;
    let blk = 1.0 - smoothstep(0.38 - pc, 0.38 + pc, max(abs(sf.x), abs(sf.y)));
    let on = bit * in_glyph * blk;

    let green = vec3<f32>(0.2, 1.0, 0.45);
    var rgb = vec3<f32>(0.0, 0.03, 0.015);
    rgb += green * on * bright * 1.3;
    rgb += vec3<f32>(0.85, 1.0, 0.9) * on * is_head;
    rgb += green * 0.07 * bright * in_glyph;
    return vec4<f32>(rgb * color, 1.0);
}
