// Rotating Squares: knob a "Count" 0.4, knob b "Twist" 0.5
// Nested squares, each turned a little more than the one around it; the twist winds up and
// unwinds so the stack coils into a spiral and back.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let n = 6.0 + floor(14.0 * a);
    let step_angle = (0.04 + 0.3 * b) * sin(0.5 * t);
    let base = 0.25 * t;
    let c = cos(step_angle);
    let s = sin(step_angle);
    // Only the squares around this pixel's radius matter: every square larger than the
    // smallest one that surely covers the pixel is painted over by it, and squares whose
    // corners and shadow stay short of the pixel leave it alone.
    let r = length(p);
    let span = 0.85 / n;
    let k_top = clamp(floor((2.0 * (r + px - 0.01) - 0.05) / span), 0.0, n - 1.0);
    let k_low = max(ceil(((r - 0.045 - px) * 1.414 - 0.05) / span - 1.0), 0.0);
    var q = rot2(p, -(base + k_top * step_angle));
    var rgb = vec3<f32>(0.02, 0.02, 0.04);
    for (var j = 0; j < 20; j++) {
        let k = k_top - f32(j);
        if (k < k_low) {
            break;
        }
        let size = 0.05 + (k + 1.0) * span;
        let d = sd_box(q, vec2<f32>(size * 0.5)) - 0.01;
        let tone = select(0.35, 1.0, fract(k * 0.5) < 0.25);
        let hue = fract(0.6 + 0.035 * k + 0.03 * t);
        let fill = hsv2rgb(vec3<f32>(hue, 0.75, tone));
        // a soft shadow on the square below
        rgb *= 1.0 - 0.45 * (1.0 - smoothstep(0.0, 0.035, max(d, 0.0)));
        rgb = mix(rgb, fill, 1.0 - smoothstep(-px, px, d));
        q = vec2<f32>(c * q.x - s * q.y, s * q.x + c * q.y);
    }
    return vec4<f32>(rgb * color, 1.0);
}
