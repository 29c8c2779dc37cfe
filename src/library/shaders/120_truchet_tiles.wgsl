// Truchet Tiles: knob a "Scale" 0.4, knob b "Flip Rate" 0.3
fn tt120_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// Two-tone quarter-circle tile: returns (signed distance to the arcs, colour side 0/1).
fn tt120_tile(f_in: vec2<f32>, flip: bool, parity: f32) -> vec2<f32> {
    var f = f_in;
    if (flip) {
        f.x = 1.0 - f.x;
    }
    let d1 = length(f) - 0.5;
    let d2 = length(f - 1.0) - 0.5;
    let d = min(abs(d1), abs(d2));
    let inside = select(0.0, 1.0, d1 < 0.0 || d2 < 0.0);
    let side = abs(inside - abs(parity - select(0.0, 1.0, flip)));
    return vec2<f32>(d, side);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 3.0 + 12.0 * a;
    let q = rot2(p, 0.04 * t) * n + vec2<f32>(0.15 * t, 0.05 * t);
    let fw = length(fwidth(q)) * 0.7071;
    let cell = floor(q);
    let f = q - cell;
    let parity = fract((cell.x + cell.y) * 0.5) * 2.0;
    // Tiles flip now and then; the change fades in over a short moment.
    let h = tt120_hash(cell);
    let clock = t * (0.05 + 0.6 * b) + h * 7.0;
    let era = floor(clock);
    let blend = smoothstep(0.0, 0.15, clock - era);
    let was = tt120_hash(cell + era * 0.173 - 0.173) > 0.5;
    let now = tt120_hash(cell + era * 0.173) > 0.5;
    let t_old = tt120_tile(f, was, parity);
    let t_new = tt120_tile(f, now, parity);
    let c_dark = vec3<f32>(0.05, 0.17, 0.22);
    let c_light = vec3<f32>(0.95, 0.55, 0.42);
    let fill_old = mix(c_dark, c_light, t_old.y);
    let fill_new = mix(c_dark, c_light, t_new.y);
    var rgb = mix(fill_old, fill_new, blend);
    let d = mix(t_old.x, t_new.x, blend);
    // A bright line along the arcs with a shimmer flowing along the paths.
    let line = 1.0 - smoothstep(0.035 - fw, 0.035 + fw, d);
    let glow = exp(-d * 14.0) * (0.5 + 0.5 * sin(6.0 * (q.x + q.y) - 3.0 * t));
    rgb = mix(rgb, vec3<f32>(1.0, 0.95, 0.8), line);
    rgb = rgb + vec3<f32>(0.3, 0.5, 0.5) * glow * 0.35 * (1.0 - line);
    return vec4<f32>(rgb * color, 1.0);
}
