// Log Spiral: knob a "Arms" 0.4, knob b "Tightness" 0.4
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let r = max(length(p), 1.0e-4);
    let ang = atan2(p.y, p.x) + 0.1 * t;
    let lr = log(r) - 0.35 * t;
    // Even counts keep the checkerboard seamless around the circle.
    let n1 = 2.0 * (1.0 + floor(a * 6.0));
    let n2 = 2.0 * (1.0 + floor(b * 5.0));
    let s1 = (n1 * ang + n2 * lr) / TAU;
    let s2 = (n1 * lr - n2 * ang) / TAU;
    let fs = px * sqrt(n1 * n1 + n2 * n2) / (TAU * r);
    let c1 = clamp(sin(PI * s1) / (PI * fs), -1.0, 1.0);
    let c2 = clamp(sin(PI * s2) / (PI * fs), -1.0, 1.0);
    let check = mix(c1 * c2, 0.0, smoothstep(0.3, 0.8, fs));
    let hue = fract(0.6 + 0.09 * log(r) + 0.03 * t);
    let light = hsv2rgb(vec3<f32>(hue, 0.75, 1.0));
    let dark = hsv2rgb(vec3<f32>(fract(hue + 0.5), 0.6, 0.12));
    var rgb = mix(dark, light, 0.5 + 0.5 * check);
    rgb = rgb * smoothstep(0.0, 0.12, r) + vec3<f32>(0.9, 0.8, 1.0) * exp(-r * 25.0);
    return vec4<f32>(rgb * color, 1.0);
}
