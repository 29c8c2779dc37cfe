// Smoke: knob a "Rise" 0.4, knob b "Density" 0.5
// Soft plumes of smoke curling up through a dim light; knob a sets how fast, b how thick.

fn sm46_hash(c: vec2<f32>) -> f32 {
    let q = bitcast<vec2<u32>>(vec2<i32>(c));
    var h = (q.x * 1103515245u) ^ (q.y * 2654435769u);
    h = (h ^ (h >> 16u)) * 2246822519u;
    h = h ^ (h >> 13u);
    return f32(h >> 8u) * (1.0 / 16777216.0);
}

fn sm46_noise(x: vec2<f32>) -> f32 {
    let i = floor(x);
    let f = fract(x);
    let k = f * f * (3.0 - 2.0 * f);
    return mix(mix(sm46_hash(i), sm46_hash(i + vec2<f32>(1.0, 0.0)), k.x),
               mix(sm46_hash(i + vec2<f32>(0.0, 1.0)), sm46_hash(i + vec2<f32>(1.0, 1.0)), k.x), k.y);
}

fn sm46_fbm(x: vec2<f32>) -> f32 {
    var v = 0.0;
    var amp = 0.5;
    var q = x;
    for (var i = 0; i < 4; i++) {
        v += amp * sm46_noise(q);
        q = vec2<f32>(1.6 * q.x + 1.2 * q.y, -1.2 * q.x + 1.6 * q.y) + vec2<f32>(1.7, 9.2);
        amp *= 0.5;
    }
    return v;
}

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let rise = t * (0.05 + 0.5 * a);
    let q = p * 2.5 - vec2<f32>(0.0, rise * 2.5);
    let w = sm46_fbm(q + vec2<f32>(0.1 * t, 0.0));
    let s = sm46_fbm(q + 2.2 * vec2<f32>(w, w * 0.7) + vec2<f32>(0.0, -rise));
    let y = p.y + 0.5;
    // The plumes widen as they rise from the bottom and thin out towards the top.
    let spread = 0.25 + 0.55 * y;
    let pk = (p.x + 0.15 * sin(y * 3.0 + 0.4 * t)) / spread;
    let plume = exp(-pk * pk) * (1.0 - smoothstep(0.3, 1.2, y));
    let dens = smoothstep(0.5 - 0.3 * b, 0.95 - 0.2 * b, s) * mix(plume, 1.0, 0.25 + 0.35 * b);
    let lightc = mix(vec3<f32>(0.55, 0.6, 0.75), vec3<f32>(0.95, 0.85, 0.8), w);
    // A stage light low in the back, which also lights the smoke from behind.
    let lamp = exp(-length(vec2<f32>(p.x * 0.8, p.y + 0.55)) * 2.2);
    var rgb = mix(vec3<f32>(0.02, 0.02, 0.04), vec3<f32>(0.08, 0.06, 0.1), smoothstep(0.0, 0.8, y));
    rgb += vec3<f32>(0.35, 0.25, 0.5) * lamp;
    let lit = lightc * (0.6 + 0.8 * s) * (0.75 + 0.6 * lamp);
    rgb = mix(rgb, lit, clamp(dens * (0.7 + 0.6 * b), 0.0, 1.0));
    return vec4<f32>(rgb * color, 1.0);
}
