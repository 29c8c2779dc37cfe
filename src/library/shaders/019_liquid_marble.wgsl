// Liquid Marble: knob a "Flow" 0.4, knob b "Veins" 0.5
// Slowly flowing polished marble; knob b draws more and sharper veins.

fn lm19_hash(c: vec2<f32>) -> f32 {
    let q = bitcast<vec2<u32>>(vec2<i32>(c));
    var h = (q.x * 1597334677u) ^ (q.y * 3812015801u);
    h = (h ^ (h >> 16u)) * 2246822519u;
    h = h ^ (h >> 13u);
    return f32(h >> 8u) * (1.0 / 16777216.0);
}

fn lm19_noise(x: vec2<f32>) -> f32 {
    let i = floor(x);
    let f = fract(x);
    let k = f * f * (3.0 - 2.0 * f);
    return mix(mix(lm19_hash(i), lm19_hash(i + vec2<f32>(1.0, 0.0)), k.x),
               mix(lm19_hash(i + vec2<f32>(0.0, 1.0)), lm19_hash(i + vec2<f32>(1.0, 1.0)), k.x), k.y);
}

fn lm19_fbm(x: vec2<f32>) -> f32 {
    var v = 0.0;
    var amp = 0.5;
    var q = x;
    for (var i = 0; i < 4; i++) {
        v += amp * lm19_noise(q);
        q = vec2<f32>(1.6 * q.x + 1.2 * q.y, -1.2 * q.x + 1.6 * q.y) + vec2<f32>(7.3, 2.9);
        amp *= 0.5;
    }
    return v;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let flow = t * (0.04 + 0.35 * a);
    let q = p * 2.2;
    let w = vec2<f32>(lm19_fbm(q + vec2<f32>(0.0, flow)), lm19_fbm(q + vec2<f32>(5.2, 1.3) - flow));
    let v = lm19_fbm(q + 3.0 * w + vec2<f32>(flow * 0.5, 0.0));
    let freq = 0.8 + 2.6 * b;
    let phase = (q.x + 0.35 * q.y + 4.5 * v) * freq;
    let sharp = 6.0 + 22.0 * b;
    let dark = exp(-abs(sin(phase)) * sharp);
    let gold = exp(-abs(sin(phase * 0.5 + 2.0 * w.x + 1.3)) * sharp * 1.8);
    var rgb = mix(vec3<f32>(0.93, 0.9, 0.85), vec3<f32>(0.62, 0.66, 0.72), smoothstep(0.3, 0.8, v));
    rgb *= 0.85 + 0.15 * w.y;
    rgb = mix(rgb, vec3<f32>(0.12, 0.14, 0.2), dark * 0.85);
    rgb = mix(rgb, vec3<f32>(0.95, 0.7, 0.25), gold * 0.8);
    // A soft sheen that glides across the polished surface.
    rgb += vec3<f32>(0.12) * pow(max(0.0, 0.5 + 0.5 * sin(dot(p, vec2<f32>(1.5, 2.5)) - 0.4 * t)), 8.0);
    return vec4<f32>(rgb * color, 1.0);
}
