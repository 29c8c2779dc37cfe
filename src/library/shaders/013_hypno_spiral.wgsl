// Hypno Spiral: knob a "Speed" 0.4, knob b "Arms" 0.3
// A turning spiral of bands that seems to pour into the centre; knob b sets the number of arms.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let r = max(length(p), 1.0e-4);
    let arms = 1.0 + floor(b * 7.99);
    let k = 2.2 + 0.4 * sin(0.5 * t);
    let v = atan2(p.y, p.x) / TAU * arms + k * log(r) - t * (0.3 + 2.0 * a);
    let dv = sqrt(arms * arms / (TAU * TAU) + k * k) * px / r;
    let e = abs(fract(v) - 0.5);
    let band = smoothstep(0.25 - dv, 0.25 + dv, e);
    let rim = 1.0 - smoothstep(0.03 - dv, 0.03 + dv, abs(e - 0.25));
    let far = 1.0 - smoothstep(0.1, 0.3, dv);
    let hue = fract(0.08 * log(r) * 3.0 + 0.05 * t);
    let light = hsv2rgb(vec3<f32>(hue, 0.55, 1.0));
    let dark = hsv2rgb(vec3<f32>(hue + 0.5, 0.8, 0.08));
    var rgb = mix(dark, light, mix(0.5, band, far));
    rgb += hsv2rgb(vec3<f32>(hue + 0.25, 0.9, 1.0)) * rim * far * 0.6;
    rgb *= smoothstep(0.0, 0.06, r) * 0.8 + 0.2;
    rgb += vec3<f32>(1.0) * (1.0 - smoothstep(0.0, 0.03, r));
    return vec4<f32>(rgb * color, 1.0);
}
