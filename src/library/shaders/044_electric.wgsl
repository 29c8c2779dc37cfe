// Electric: knob a "Arcs" 0.4, knob b "Jitter" 0.5
// Crackling arcs leap from a charged core to the dark around it; knob a adds arcs, b makes them wilder.

fn el44_hash(x: f32, s: f32) -> f32 {
    let q = bitcast<vec2<u32>>(vec2<i32>(i32(floor(x)), i32(s)));
    var h = (q.x * 2654435761u) ^ (q.y * 1597334677u);
    h = (h ^ (h >> 15u)) * 2246822519u;
    h = h ^ (h >> 13u);
    return f32(h >> 8u) * (1.0 / 16777216.0) - 0.5;
}

// Value noise along a line, three octaves, about -0.9..0.9.
fn el44_wiggle(x: f32, seed: f32) -> f32 {
    var v = 0.0;
    var amp = 1.0;
    var xx = x;
    for (var i = 0; i < 3; i++) {
        let f = fract(xx);
        let k = f * f * (3.0 - 2.0 * f);
        v += amp * mix(el44_hash(xx, seed + f32(i) * 31.0), el44_hash(xx + 1.0, seed + f32(i) * 31.0), k);
        xx = xx * 2.3 + 5.1;
        amp *= 0.5;
    }
    return v;
}

// A smooth back-and-forth of x, 0..1, without a call to sin.
fn el44_osc(x: f32) -> f32 {
    let k = abs(fract(x) - 0.5) * 2.0;
    return k * k * (3.0 - 2.0 * k);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let count = 1.5 + 6.0 * a;
    let crackle = floor(t * 14.0);
    let jitter = 0.03 + 0.12 * b;
    var glow = 0.0;
    var core = 0.0;
    for (var i = 0; i < 8; i++) {
        let fi = f32(i);
        if (fi >= count) {
            break;
        }
        let on = clamp(count - fi, 0.0, 1.0);
        let ang = fi * 2.3999632 + 0.25 * t * (0.3 + fract(fi * 0.618034)) + 0.8 * el44_osc(t * 0.11 + fi * 0.37);
        let dir = vec2<f32>(cos(ang), sin(ang));
        let len = 0.35 + 0.35 * el44_osc(t * 0.08 + fi * 0.33);
        let along = dot(p, dir);
        let v = dot(p, vec2<f32>(-dir.y, dir.x));
        let k = clamp(along / len, 0.0, 1.0);
        // Pinned at both ends, jagged in between; a new shape many times a second.
        let seed = crackle + fi * 97.0;
        let off = jitter * 4.0 * k * (1.0 - k) * el44_wiggle(along * 11.0, seed);
        let beyond = max(along - len, 0.0) + max(-along, 0.0);
        let d = length(vec2<f32>(v - off, beyond));
        core += on * (1.0 - smoothstep(0.0015, 0.0015 + 1.5 * px, d));
        glow += on * max(0.004 / (d + 0.004) - 0.026, 0.0) * (0.6 + 0.4 * el44_hash(seed, 3.0));
    }
    let r = length(p);
    let orb = 0.02 / (r + 0.02);
    var rgb = vec3<f32>(0.01, 0.0, 0.03);
    rgb += vec3<f32>(0.35, 0.45, 1.0) * glow * 0.35;
    rgb += vec3<f32>(0.5, 0.3, 1.0) * orb * 0.5;
    rgb += vec3<f32>(0.9, 0.95, 1.0) * min(core, 1.0);
    rgb += vec3<f32>(1.0) * (1.0 - smoothstep(0.02, 0.02 + 2.0 * px, r));
    return vec4<f32>(rgb * color, 1.0);
}
