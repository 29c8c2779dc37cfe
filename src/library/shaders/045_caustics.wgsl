// Caustics: knob a "Scale" 0.4, knob b "Sharpness" 0.5
// Rippling light on the floor of a sunlit pool; knob b focuses the light into finer lines.

fn ca45_hash2(cell: vec2<f32>) -> vec2<f32> {
    let q = bitcast<vec2<u32>>(vec2<i32>(cell));
    var h = (q.x * 1597334677u) ^ (q.y * 3812015801u);
    h = (h ^ (h >> 16u)) * 2246822519u;
    let h2 = (h ^ (h >> 13u)) * 3266489917u;
    return vec2<f32>(f32(h >> 8u), f32(h2 >> 8u)) * (1.0 / 16777216.0);
}

// A smooth back-and-forth of x, 0..1, without a call to sin.
fn ca45_osc(x: vec2<f32>) -> vec2<f32> {
    let k = abs(fract(x) - 0.5) * 2.0;
    return k * k * (3.0 - 2.0 * k);
}

fn ca45_point(cell: vec2<f32>, t: f32) -> vec2<f32> {
    let h = ca45_hash2(cell);
    return 0.1 + 0.8 * ca45_osc(t * (0.08 + 0.06 * h) + h);
}

// Gap between the nearest and second-nearest feature points: small along the cell walls.
fn ca45_web(q: vec2<f32>, t: f32) -> f32 {
    let base = floor(q);
    let f = fract(q);
    var d1 = 8.0;
    var d2 = 8.0;
    for (var j = -1; j <= 1; j++) {
        for (var i = -1; i <= 1; i++) {
            let g = vec2<f32>(f32(i), f32(j));
            let o = g + ca45_point(base + g, t) - f;
            let d = dot(o, o);
            d2 = min(d2, max(d1, d));
            d1 = min(d1, d);
        }
    }
    return sqrt(d2) - sqrt(d1);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 2.5 + 8.0 * a;
    var q = p * n;
    q += 0.25 * vec2<f32>(sin(q.y * 1.3 + t * 0.8), cos(q.x * 1.1 - t * 0.7));
    let w1 = ca45_web(q, t * 0.6);
    let w2 = ca45_web(q * 1.3 + vec2<f32>(3.1, 1.7), t * 0.8 + 10.0);
    let sharp = 6.0 + 30.0 * b;
    let light = exp(-w1 * sharp) + 0.7 * exp(-w2 * sharp * 1.2);
    let depth = 0.5 + 0.5 * sin(p.x * 1.5 + p.y * 2.0 + 0.2 * t);
    var rgb = mix(vec3<f32>(0.0, 0.18, 0.32), vec3<f32>(0.0, 0.32, 0.45), depth);
    rgb += vec3<f32>(0.55, 0.95, 1.0) * light * 0.75;
    rgb += vec3<f32>(1.0) * pow(light * 0.6, 3.0);
    return vec4<f32>(rgb * color, 1.0);
}
