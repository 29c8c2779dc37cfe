// Bubbles: knob a "Amount" 0.4, knob b "Size" 0.5
// Soap-film bubbles wobble up through three layers of depth, each with a rainbow sheen on its
// rim and a bright window highlight.
fn bu87_layer(p: vec2<f32>, layer: f32, t: f32, a: f32, b: f32, px: f32) -> vec4<f32> {
    let scale = (2.0 + 4.0 * a) * (1.0 + 0.7 * layer);
    var q = p * scale;
    let column = floor(q.x);
    q.y += t * (0.25 + 0.15 * hash(vec2<f32>(column, layer))) * scale * (1.0 - 0.25 * layer) * 0.5;
    let cell = floor(q);
    let h1 = hash(cell + layer * 7.7);
    let h2 = hash(cell + 1.3);
    if (h1 > 0.3 + 0.55 * a) {
        return vec4<f32>(0.0);
    }
    let radius = (0.14 + 0.2 * b) * (0.75 + 0.35 * h2);
    let wobble = vec2<f32>(0.12 * sin(t * 1.5 + h1 * TAU), 0.05 * sin(t * 1.1 + h2 * TAU));
    let f = fract(q) - 0.5 - wobble * (0.5 - radius);
    // the film squashes a little as it wobbles
    let shape = f * vec2<f32>(1.0 + 0.05 * sin(t * 3.0 + h2 * 20.0), 1.0 - 0.05 * sin(t * 3.0 + h2 * 20.0));
    let r = length(shape);
    let w = px * scale;
    let d = r - radius;
    let inside = 1.0 - smoothstep(-w, w, d);
    let edge = r / radius;
    let rim = smoothstep(0.7, 1.0, edge) * inside;
    let sheen = hsv2rgb(vec3<f32>(fract(atan2(shape.y, shape.x) / TAU + edge * 0.6 + 0.1 * t + h1), 0.6, 1.0));
    let spot = length(shape / radius - vec2<f32>(-0.38, -0.38));
    let highlight = (1.0 - smoothstep(0.12, 0.2, spot)) * inside;
    let rgb = sheen * rim * 0.9 + vec3<f32>(1.0) * highlight * 0.9;
    return vec4<f32>(rgb, clamp(rim * 0.8 + highlight + 0.08 * inside, 0.0, 1.0));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    var rgb = mix(vec3<f32>(0.08, 0.35, 0.5), vec3<f32>(0.02, 0.08, 0.2), uv.y);
    rgb += vec3<f32>(0.2, 0.4, 0.5) * exp(-length(p - vec2<f32>(0.2, -0.6)) * 2.0) * 0.4;
    for (var i = 2; i >= 0; i--) {
        let bubble = bu87_layer(p, f32(i), t, a, b, px);
        rgb = mix(rgb, bubble.rgb / max(bubble.a, 1.0e-3), bubble.a * (1.0 - 0.25 * f32(i)));
    }
    return vec4<f32>(rgb * color, 1.0);
}
