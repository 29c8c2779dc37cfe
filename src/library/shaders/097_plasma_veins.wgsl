// Plasma Veins: knob a "Scale" 0.4, knob b "Width" 0.4
fn pv97_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

fn pv97_noise(p: vec2<f32>) -> f32 {
    let i = floor(p);
    let f = p - i;
    let sm = f * f * (3.0 - 2.0 * f);
    return mix(mix(pv97_hash(i), pv97_hash(i + vec2<f32>(1.0, 0.0)), sm.x),
               mix(pv97_hash(i + vec2<f32>(0.0, 1.0)), pv97_hash(i + vec2<f32>(1.0, 1.0)), sm.x), sm.y);
}

// Ridged sum: bright, thin creases where the noise crosses its middle.
fn pv97_ridges(p_in: vec2<f32>, t: f32) -> f32 {
    var p = p_in;
    var sum = 0.0;
    var amp = 0.6;
    var prev = 1.0;
    for (var i = 0; i < 4; i = i + 1) {
        let n = pv97_noise(p + vec2<f32>(0.13 * t * f32(i + 1), -0.09 * t));
        var r = 1.0 - abs(2.0 * n - 1.0);
        r = r * r;
        sum = sum + r * amp * (0.45 + 0.55 * prev);
        prev = r;
        amp = amp * 0.62;
        p = vec2<f32>(1.6 * p.x - 1.2 * p.y, 1.2 * p.x + 1.6 * p.y) + 3.7;
    }
    return sum;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let bass = audio_bass();
    let sc = 1.6 + 5.0 * a;
    var q = p * sc;
    q = q + 0.35 * vec2<f32>(sin(q.y * 0.9 + 0.3 * t), cos(q.x * 0.8 - 0.25 * t));
    let r = pv97_ridges(q, t);
    let sharp = mix(10.0, 2.0, b) / (1.0 + 0.8 * bass);
    let vein = pow(clamp(r * 1.2, 0.0, 1.0), sharp);
    let haze = pow(clamp(r * 1.3, 0.0, 1.0), 3.0);
    let flow = 0.7 + 0.3 * sin(r * 14.0 - 3.0 * t + q.x);
    let tone = hsv2rgb(vec3<f32>(fract(0.76 + 0.16 * sin(0.4 * q.x + 0.2 * t)), 0.85, 1.0));
    let hot = mix(tone, vec3<f32>(1.0, 0.92, 1.0), vein * vein);
    let bg = hsv2rgb(vec3<f32>(0.74 + 0.08 * r, 0.85, 0.1 + 0.12 * r));
    let rgb = bg + hot * vein * flow * (0.9 + 0.9 * bass) + vec3<f32>(0.25, 0.08, 0.6) * haze * 0.35;
    return vec4<f32>(rgb * color, 1.0);
}
