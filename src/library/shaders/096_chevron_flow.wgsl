// Chevron Flow: knob a "Frequency" 0.4, knob b "Sharpness" 0.5
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let freq = 3.0 + 10.0 * a;
    let slope = 0.15 + 1.1 * b;
    let xq = p.x * 2.2 + 0.25 * sin(p.y * 2.3 + 0.6 * t);
    let zig = abs(fract(xq) - 0.5);
    let v = (p.y + zig * slope + 0.04 * sin(p.x * 3.0 - 0.8 * t)) * freq + 1.1 * t;
    let fv = fwidth(v);
    let fx = fwidth(xq);
    let k = floor(v);
    let fr = v - k;
    let hue = fract(0.55 + 0.13 * k + 0.015 * t);
    var rgb = hsv2rgb(vec3<f32>(hue, 0.62, 0.95)) * (0.72 + 0.28 * fr);
    // The two faces of each fold catch the light differently.
    let face = clamp(sin(TAU * xq) / (TAU * max(fx, 1.0e-4)), -1.0, 1.0);
    rgb = rgb * (0.82 + 0.18 * face);
    let gap = abs(fract(v + 0.5) - 0.5);
    let line = 1.0 - smoothstep(0.05 - fv, 0.05 + fv, gap);
    rgb = mix(rgb, vec3<f32>(0.03, 0.02, 0.05), line);
    return vec4<f32>(rgb * color, 1.0);
}
