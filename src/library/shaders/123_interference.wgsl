// Interference: knob a "Frequency" 0.4, knob b "Spread" 0.4
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let level = audio_level();
    let k = 25.0 + 90.0 * a;
    let spread = 0.05 + 0.5 * b;
    // Three sources on a slowly turning circle, each sending out rings.
    var sum = 0.0;
    for (var i = 0; i < 3; i = i + 1) {
        let ang = f32(i) * TAU / 3.0 + 0.15 * t;
        let src = vec2<f32>(cos(ang), sin(ang)) * spread;
        let d = length(p - src);
        sum = sum + sin(d * k - 4.0 * t) / (1.0 + 2.0 * d);
    }
    let v = sum / 3.0;
    let boost = 1.0 + 1.5 * level;
    let e = clamp(v * v * 4.0 * boost, 0.0, 1.5);
    let hue = fract(0.55 + 0.12 * v + 0.02 * t);
    var rgb = hsv2rgb(vec3<f32>(hue, 0.75, 1.0)) * e * 0.8 + vec3<f32>(1.0) * pow(clamp(e - 0.6, 0.0, 1.0), 2.0) * 0.6;
    rgb = rgb + vec3<f32>(0.01, 0.02, 0.06);
    return vec4<f32>(rgb * color, 1.0);
}
