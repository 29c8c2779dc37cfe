// Zebra Warp: knob a "Stripes" 0.4, knob b "Warp" 0.5
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let freq = 5.0 + 16.0 * a;
    let w = 0.2 + 1.0 * b;
    var q = p;
    // Layered sine warps bend the stripes like a hide in motion.
    q = q + w * 0.3 * vec2<f32>(sin(q.y * 3.1 + 0.4 * t), sin(q.x * 2.3 - 0.3 * t));
    q = q + w * 0.12 * vec2<f32>(sin(q.y * 6.7 - 0.55 * t + 1.3), sin(q.x * 5.9 + 0.45 * t + 0.7));
    q = q + w * 0.05 * vec2<f32>(sin(q.y * 13.0 + 0.7 * t + q.x * 4.0), sin(q.x * 11.0 - 0.6 * t));
    let s = q.x * freq + 0.6 * sin(q.y * 2.0 + 0.2 * t) * freq * 0.15;
    // Stripe width swells and thins across the picture.
    let bias = 0.55 * sin(q.x * 1.7 + q.y * 2.3 + 0.25 * t) * sin(q.y * 3.3 - q.x * 0.9 - 0.2 * t);
    let v = sin(TAU * s) + bias;
    let fv = fwidth(v);
    let stripe = smoothstep(-fv, fv, v);
    let cream = vec3<f32>(0.96, 0.93, 0.86);
    let ink = vec3<f32>(0.03, 0.03, 0.035);
    let rgb = mix(cream, ink, stripe);
    return vec4<f32>(rgb * color, 1.0);
}
