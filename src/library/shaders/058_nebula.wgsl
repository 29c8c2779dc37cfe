// Nebula: knob a "Density" 0.4, knob b "Hue" 0.5
// Glowing clouds of gas fold slowly into one another in front of a field of stars.
fn nb58_hash(c: vec2<f32>) -> f32 {
    var h = (bitcast<u32>(i32(c.x)) * 0x27d4eb2du) ^ (bitcast<u32>(i32(c.y)) * 0x165667b1u);
    h = (h ^ (h >> 15u)) * 0x85ebca6bu;
    h = h ^ (h >> 13u);
    return f32(h & 0xffffffu) / 16777216.0;
}

fn nb58_noise(x: vec2<f32>) -> f32 {
    let i = floor(x);
    let f = fract(x);
    let w = f * f * (3.0 - 2.0 * f);
    let a = mix(nb58_hash(i), nb58_hash(i + vec2<f32>(1.0, 0.0)), w.x);
    let b = mix(nb58_hash(i + vec2<f32>(0.0, 1.0)), nb58_hash(i + vec2<f32>(1.0, 1.0)), w.x);
    return mix(a, b, w.y);
}

fn nb58_fbm(x: vec2<f32>, octaves: i32) -> f32 {
    var v = 0.0;
    var amp = 0.5;
    var q = x;
    for (var i = 0; i < octaves; i++) {
        v += amp * nb58_noise(q);
        q = vec2<f32>(1.6 * q.x - 1.2 * q.y, 1.2 * q.x + 1.6 * q.y) + vec2<f32>(3.1, 1.7);
        amp *= 0.5;
    }
    return v;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let q = p * 2.2 + vec2<f32>(10.0, 3.0);
    let warp = vec2<f32>(nb58_fbm(q + vec2<f32>(0.04 * t, 0.0), 4), nb58_fbm(q + vec2<f32>(5.2, 1.3 - 0.03 * t), 4));
    let n = nb58_fbm(q + 2.4 * warp + vec2<f32>(0.0, 0.02 * t), 5);
    let gas = smoothstep(0.62 - 0.5 * a, 0.95 - 0.25 * a, n);
    let hue = b + 0.25 * warp.x - 0.4;
    let deep = hsv2rgb(vec3<f32>(fract(hue + 0.62), 0.9, 0.35));
    let hot = hsv2rgb(vec3<f32>(fract(hue + 0.9), 0.7, 1.0));
    let core = hsv2rgb(vec3<f32>(fract(hue + 0.08), 0.45, 1.0));
    var rgb = vec3<f32>(0.005, 0.005, 0.02) + deep * smoothstep(0.2, 0.7, n) * 0.9;
    rgb += hot * gas * (0.5 + 0.9 * warp.y);
    rgb += core * gas * gas * gas * 0.8;
    // stars, dimmed behind thick gas
    let cell = floor(p * 45.0);
    let f = fract(p * 45.0) - 0.5;
    let h = hash(cell);
    let off = vec2<f32>(hash(cell + 1.7), hash(cell + 4.3)) - 0.5;
    let size = 0.06 + 0.08 * fract(h * 31.0);
    let star = 1.0 - smoothstep(size - px * 45.0, size + px * 45.0, length(f - off * 0.6));
    let twinkle = 0.7 + 0.3 * sin(4.0 * t + h * 60.0);
    rgb += vec3<f32>(0.9, 0.95, 1.0) * star * step(0.82, h) * twinkle * (1.0 - 0.7 * gas);
    return vec4<f32>(rgb * color, 1.0);
}
