// Hearts: knob a "Count" 0.4, knob b "Size" 0.5
// Soft glowing hearts float upward in two layers, swaying and beating gently, over a warm
// blurred glow.
fn ht70_heart(q: vec2<f32>) -> f32 {
    // a heart with its tip at the origin and its lobes near y = 1 (y up)
    let p = vec2<f32>(abs(q.x), q.y);
    if (p.y + p.x > 1.0) {
        return length(p - vec2<f32>(0.25, 0.75)) - 0.35355339;
    }
    let d1 = dot(p - vec2<f32>(0.0, 1.0), p - vec2<f32>(0.0, 1.0));
    let m = p - 0.5 * max(p.x + p.y, 0.0);
    return sqrt(min(d1, dot(m, m))) * sign(p.x - p.y);
}

fn ht70_layer(p: vec2<f32>, layer: f32, t: f32, a: f32, b: f32, px: f32) -> vec4<f32> {
    let scale = (2.0 + 4.0 * a) * (1.0 + 0.8 * layer);
    var q = p * scale;
    let column = floor(q.x);
    q.y += t * (0.5 + 0.3 * hash(vec2<f32>(column, layer))) * (1.2 - 0.4 * layer);
    let cell = floor(q);
    let seed = cell + vec2<f32>(layer * 9.1, 2.7);
    let h1 = hash(seed);
    let h2 = hash(seed + 1.9);
    if (h1 > 0.35 + 0.5 * a) {
        return vec4<f32>(0.0);
    }
    let size = (0.22 + 0.2 * b) * (0.85 + 0.15 * h2);
    let beat_on = exp(-fract(1.1 * t + h2 * 3.0) * 6.0);
    let sway = 0.07 * sin(1.3 * t + h1 * TAU) + 0.2 * (fract(h2 * 7.3) - 0.5);
    let f = fract(q) - vec2<f32>(0.5 + sway, 0.5);
    let local = rot2(f, 0.3 * sin(0.9 * t + h2 * TAU)) / (size * (1.0 + 0.08 * beat_on));
    let hq = vec2<f32>(local.x, -local.y + 0.5);
    let d = ht70_heart(hq) * size;
    let w = px * scale;
    let cover = 1.0 - smoothstep(-w, w, d);
    let hue = fract(0.95 + 0.08 * h2 - 0.04 * layer);
    let spot = local - vec2<f32>(-0.25, -0.2);
    let light = 0.75 + 0.35 * exp(-dot(spot, spot) * 6.0);
    let fill = hsv2rgb(vec3<f32>(hue, 0.75 - 0.2 * layer, 1.0 - 0.25 * layer)) * light;
    let glow = exp(-max(d, 0.0) * 12.0) * 0.35;
    return vec4<f32>(fill, max(cover, glow));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    var rgb = mix(vec3<f32>(0.35, 0.05, 0.15), vec3<f32>(0.08, 0.01, 0.06), uv.y);
    rgb += vec3<f32>(0.3, 0.08, 0.12) * exp(-length(p - vec2<f32>(0.3 * sin(0.2 * t), 0.1)) * 3.0);
    for (var layer = 1; layer >= 0; layer--) {
        let h = ht70_layer(p, f32(layer), t, a, b, px);
        rgb = mix(rgb, h.rgb, clamp(h.a, 0.0, 1.0));
    }
    return vec4<f32>(rgb * color, 1.0);
}
