// Fire: knob a "Height" 0.4, knob b "Turbulence" 0.5
// Flames licking up from the bottom edge; knob a sets how high they reach, b how wild they are.

fn fi43_hash(c: vec2<f32>) -> f32 {
    let q = bitcast<vec2<u32>>(vec2<i32>(c));
    var h = (q.x * 2654435761u) ^ (q.y * 2246822519u);
    h = (h ^ (h >> 15u)) * 3266489917u;
    h = h ^ (h >> 16u);
    return f32(h >> 8u) * (1.0 / 16777216.0);
}

fn fi43_noise(x: vec2<f32>) -> f32 {
    let i = floor(x);
    let f = fract(x);
    let k = f * f * (3.0 - 2.0 * f);
    return mix(mix(fi43_hash(i), fi43_hash(i + vec2<f32>(1.0, 0.0)), k.x),
               mix(fi43_hash(i + vec2<f32>(0.0, 1.0)), fi43_hash(i + vec2<f32>(1.0, 1.0)), k.x), k.y);
}

fn fi43_fbm(x: vec2<f32>, octaves: i32) -> f32 {
    var v = 0.0;
    var amp = 0.5;
    var q = x;
    for (var i = 0; i < octaves; i++) {
        v += amp * fi43_noise(q);
        q = vec2<f32>(1.7 * q.x + 1.0 * q.y, -1.0 * q.x + 1.7 * q.y);
        amp *= 0.5;
    }
    return v;
}

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let y = p.y + 0.5;
    let turb = 0.2 + 1.2 * b;
    let q = vec2<f32>(p.x * 3.0, p.y * 2.2);
    let warp = fi43_fbm(q * 0.8 - vec2<f32>(0.0, t * 1.1), 3);
    let n = fi43_fbm(q + vec2<f32>((warp - 0.5) * turb * 2.0, -t * 2.2), 5);
    let height = 0.3 + 0.7 * a;
    // Tongues of flame across the width, swaying.
    let tongues = 0.75 + 0.25 * sin(p.x * 9.0 + 2.0 * sin(t * 0.9 + p.x * 3.0));
    var heat = 1.0 - y / (height * tongues) + (n - 0.5) * (0.9 + turb);
    heat = clamp(heat * 1.1, 0.0, 1.0);
    let rgb = vec3<f32>(min(1.0, heat * 1.6), pow(heat, 2.2) * 1.1, pow(heat, 6.0) * 0.6);
    return vec4<f32>(rgb * color, 1.0);
}
