// Snow: knob a "Amount" 0.4, knob b "Wind" 0.3
// Snow falls through the night in four layers of depth, the nearest flakes large and soft, all
// drifting on the wind over pale drifts.
fn sn84_layer(p: vec2<f32>, layer: f32, t: f32, a: f32, b: f32, px: f32) -> f32 {
    let scale = 3.0 + 4.0 * layer;
    let fall = 0.16 - 0.025 * layer;
    let wind = (0.05 + 0.6 * b) * fall * 2.0;
    var q = (p + vec2<f32>(-wind * t, -fall * t * 2.5)) * scale + layer * 13.0;
    let cell = floor(q);
    let h1 = hash(cell + layer * 3.0);
    let h2 = hash(cell + 8.1);
    if (h1 > 0.15 + 0.75 * a) {
        return 0.0;
    }
    let drift = vec2<f32>(0.2 * sin(t * (0.6 + h2) + h1 * TAU), 0.1 * sin(t * 0.8 + h2 * 9.0));
    let f = fract(q) - 0.5 - drift;
    let size = (0.05 + 0.07 * h2) * (1.3 - 0.2 * layer);
    // near flakes are out of focus
    let soft = px * scale + 0.08 * max(1.0 - layer, 0.0) * size * 10.0;
    return (1.0 - smoothstep(size - soft, size + soft, length(f))) * (1.0 - 0.15 * layer);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    var rgb = mix(vec3<f32>(0.08, 0.1, 0.2), vec3<f32>(0.2, 0.25, 0.38), uv.y);
    rgb += vec3<f32>(0.3, 0.3, 0.35) * exp(-length(p - vec2<f32>(-0.4, -0.35)) * 2.5) * 0.4;
    // drifts along the bottom
    let drift_top = 0.3 + 0.05 * sin(p.x * 3.0 + 1.0) + 0.03 * sin(p.x * 7.0);
    let ground = smoothstep(drift_top - px, drift_top + px, p.y);
    rgb = mix(rgb, vec3<f32>(0.75, 0.8, 0.9) * (0.9 - 0.5 * (p.y - drift_top)), ground);
    var snow = 0.0;
    for (var i = 3; i >= 0; i--) {
        snow = max(snow, sn84_layer(p, f32(i), t, a, b, px));
    }
    rgb = mix(rgb, vec3<f32>(0.95, 0.97, 1.0), snow);
    return vec4<f32>(rgb * color, 1.0);
}
