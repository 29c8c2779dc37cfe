// Pulse Grid: knob a "Grid" 0.4, knob b "Delay" 0.4
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 5.0 + 18.0 * a;
    let q = p * n;
    let fw = length(fwidth(q)) * 0.7071;
    let id = floor(q);
    let f = q - id - 0.5;
    let centre = (id + 0.5) / n;
    let dist = length(centre);
    // Each beat starts a wave that reaches the outer cells later.
    let local = beat - dist * (0.15 + 1.8 * b);
    let ph = fract(local);
    let pulse = pow(1.0 - ph, 5.0);
    let size = 0.14 + 0.24 * pulse;
    let d = sd_box(f, vec2<f32>(size)) - 0.07;
    let fill = 1.0 - smoothstep(-fw, fw, d);
    let hue = fract(0.58 + 0.35 * dist - 0.03 * t + 0.08 * floor(local));
    let tone = hsv2rgb(vec3<f32>(hue, 0.75, 1.0));
    var rgb = vec3<f32>(0.015, 0.015, 0.03);
    rgb = rgb + tone * fill * (0.28 + 0.72 * pulse);
    rgb = rgb + tone * exp(-max(d, 0.0) * 9.0) * pulse * 0.35;
    return vec4<f32>(rgb * color, 1.0);
}
