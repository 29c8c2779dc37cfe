// Wire Tunnel: knob a "Lines" 0.4, knob b "Twist" 0.3
// A glowing wireframe tube: rings and rails rush toward the viewer while the tube sways and its
// rails spiral.
fn wt61_line(x: f32, width: f32, blur: f32) -> f32 {
    let d = abs(fract(x + 0.5) - 0.5);
    // a line thinner than its blur fades instead of shimmering
    return (1.0 - smoothstep(width, width + blur, d)) * min(1.0, width / max(blur, 1.0e-5) + 0.1);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let centre = 0.08 * vec2<f32>(sin(0.6 * t), cos(0.45 * t));
    let q = rot2(p - centre, 0.1 * t);
    let r = max(length(q), 1.0e-3);
    let ang = atan2(q.y, q.x);
    let k = 0.25;
    let z = k / r;
    let rails = 8.0 + floor(24.0 * a);
    let twist = 2.0 * b;
    let u = ang / TAU * rails + twist * z;
    let v = z * 6.0 + 3.0 * t;
    // exact widths of one pixel in u and v
    let gu = length(vec2<f32>(rails / (TAU * r), twist * k / (r * r))) * px;
    let gv = 6.0 * k / (r * r) * px;
    let lu = wt61_line(u, 0.02, gu);
    let lv = wt61_line(v, 0.025, gv);
    let fog = exp(-z * 0.5);
    let hue = fract(0.45 + 0.01 * v + 0.05 * t);
    let wire = max(lu, lv);
    var rgb = hsv2rgb(vec3<f32>(hue, 0.7, 1.0)) * wire * fog * 1.4;
    rgb += hsv2rgb(vec3<f32>(hue, 0.9, 0.6)) * fog * fog * 0.15;
    rgb += vec3<f32>(0.6, 0.9, 1.0) * exp(-r * 25.0) * 0.5;
    return vec4<f32>(rgb * color, 1.0);
}
