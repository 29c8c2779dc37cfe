// Color Drift: knob a "Scale" 0.4, knob b "Saturation" 0.6
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let tt = t * 0.18;
    var q = p * (0.8 + 2.6 * a);
    q = q + 0.55 * vec2<f32>(sin(q.y * 1.3 + tt * 1.7), sin(q.x * 1.1 - tt * 1.3));
    q = q + 0.35 * vec2<f32>(sin(q.y * 2.1 - tt * 1.1 + 1.0), sin(q.x * 1.9 + tt * 0.9 + 2.0));
    let f = sin(q.x * 0.9 + q.y * 0.7 + tt) * 0.5 + 0.5;
    let hue = fract(0.62 + 0.025 * t + 0.28 * f + 0.06 * sin(q.x - q.y));
    let val = 0.85 + 0.15 * sin(q.x * 1.7 + q.y * 0.6 + tt * 1.4);
    let rgb = hsv2rgb(vec3<f32>(hue, 0.2 + 0.7 * b, val));
    return vec4<f32>(rgb * color, 1.0);
}
