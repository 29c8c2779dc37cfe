// Vector Grid: knob a "Speed" 0.4, knob b "Waves" 0.4
// The terrain's height from its two waves' phases (as cosine and sine pairs) at ground x.
fn vg106_height(x: f32, w1: vec2<f32>, w2: vec2<f32>, amp: f32) -> f32 {
    let valley = smoothstep(0.2, 1.6, abs(x));
    return amp * (0.6 * w1.y + 0.4 * w2.y) * (0.3 + 0.7 * valley) + amp * 0.8 * valley;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let horizon = -0.12;
    let focal = 0.9;
    let cam = 0.55;
    let dz = 0.6;
    let travel = t * (0.3 + 2.5 * a);
    let step_f = fract(travel / dz);
    let amp = 0.05 + 0.75 * b;
    var prev_min = 1.0e3;
    var prev_z = 0.1;
    var line = 0.0;
    var filled = 0.0;
    var strip_z = 0.0;
    // The waves' phases grow by the same amount from one row to the next along this pixel's
    // line of sight, so they are stepped by fixed rotations instead of taking sines every row.
    let z0 = (1.0 - step_f) * dz;
    let g1 = 1.1 * p.x / focal + 0.5;
    let g2 = 2.3 * p.x / focal - 1.3;
    let a1 = z0 * g1 + 0.5 * travel;
    let a2 = z0 * g2 - 1.3 * travel;
    var w1 = vec2<f32>(cos(a1), sin(a1));
    var w2 = vec2<f32>(cos(a2), sin(a2));
    let r1 = vec2<f32>(cos(dz * g1), sin(dz * g1));
    let r2 = vec2<f32>(cos(dz * g2), sin(dz * g2));
    // Rows of the terrain from the nearest to the farthest; nearer ground hides what lies behind.
    for (var k = 0; k < 12; k = k + 1) {
        let z = (f32(k) + 1.0 - step_f) * dz;
        let xw = p.x * z / focal;
        let y = horizon + (cam - vg106_height(xw, w1, w2, amp)) * focal / z;
        w1 = vec2<f32>(r1.x * w1.x - r1.y * w1.y, r1.y * w1.x + r1.x * w1.y);
        w2 = vec2<f32>(r2.x * w2.x - r2.y * w2.y, r2.y * w2.x + r2.x * w2.y);
        let far = clamp(1.0 - z / 7.2, 0.0, 1.0);
        let fade = far * far * clamp((f32(k) + 1.0 - step_f) * 1.7, 0.0, 1.0);
        if (y < prev_min) {
            line = max(line, (1.0 - smoothstep(0.0015, 0.0015 + 1.5 * px, abs(p.y - y))) * fade);
        }
        if (p.y > y && p.y <= prev_min) {
            let s = clamp((prev_min - p.y) / max(prev_min - y, 1.0e-4), 0.0, 1.0);
            strip_z = mix(prev_z, z, s);
            filled = fade;
            break;
        }
        if (y < prev_min) {
            prev_min = y;
            prev_z = z;
        }
    }
    // Lines running into the distance across the strip the pixel lies on.
    if (filled > 0.0) {
        let xw = p.x * strip_z / focal / 0.4;
        let d = abs(fract(xw + 0.5) - 0.5) * 0.4 * focal / strip_z;
        line = max(line, (1.0 - smoothstep(0.0012, 0.0012 + 1.5 * px, d)) * filled);
    }
    let phosphor = vec3<f32>(0.35, 1.0, 0.5);
    var rgb = phosphor * line * 1.2;
    // Sky: a glow on the horizon and faint stars above it.
    let sky = select(0.0, 1.0, filled == 0.0 && p.y < prev_min);
    rgb = rgb + phosphor * 0.25 * exp(-abs(p.y - horizon) * 25.0) * sky;
    let sc = floor(p * 60.0);
    let sh = hash(sc);
    let star = step(0.992, sh) * (0.5 + 0.5 * sin(3.0 * t + fract(sh * 91.7) * 20.0));
    let sd = length(fract(p * 60.0) - 0.5);
    rgb = rgb + phosphor * star * (1.0 - smoothstep(0.12 - 60.0 * px, 0.12 + 60.0 * px, sd)) * sky * 0.8;
    return vec4<f32>(rgb * color, 1.0);
}
