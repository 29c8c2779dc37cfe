// Desert Sunset: knob a "Haze" 0.5, knob b "Sun" 0.5
fn ds108_dune(x: f32, layer: f32, t: f32) -> f32 {
    let f = 1.6 + 1.3 * layer;
    let s = x * f + layer * 2.3 + t * (0.03 + 0.06 * layer);
    let crest = pow(0.5 + 0.5 * sin(s), 1.6);
    let ripple = 0.5 + 0.5 * sin(s * 2.7 + 1.3 + 0.5 * layer);
    return -0.06 - 0.1 * layer + (0.07 + 0.04 * layer) * crest + 0.025 * ripple;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let y = -p.y;
    let horizon = -0.04;
    let haze = a;
    // Sky from violet overhead to a glowing orange band above the horizon.
    let h = clamp((y - horizon) / 0.55, 0.0, 1.0);
    var sky = mix(vec3<f32>(1.0, 0.62, 0.3), vec3<f32>(0.85, 0.3, 0.28), smoothstep(0.0, 0.35, h));
    sky = mix(sky, vec3<f32>(0.18, 0.07, 0.28), smoothstep(0.3, 1.0, h));
    // The sun, its halo and a heat shimmer low down.
    let shimmer = sin(y * 140.0 + 5.0 * t) * 0.003 * exp(-max(y - horizon, 0.0) * 25.0);
    let sun_c = vec2<f32>(0.18 + 0.02 * sin(0.1 * t), -(horizon - 0.06 + 0.38 * b) + 0.01 * sin(0.13 * t));
    let sun_r = 0.16 - 0.06 * b;
    let sd = length(vec2<f32>(p.x + shimmer, p.y) - sun_c);
    let disc = 1.0 - smoothstep(sun_r - px * 1.5, sun_r + px * 1.5, sd);
    let sun_col = mix(vec3<f32>(1.0, 0.95, 0.7), vec3<f32>(1.0, 0.55, 0.25), 1.0 - b);
    sky = mix(sky, sun_col, disc);
    sky = sky + vec3<f32>(1.0, 0.5, 0.25) * exp(-max(sd - sun_r, 0.0) * (9.0 - 5.0 * haze)) * (0.35 + 0.4 * haze);
    // A band of haze lying on the horizon.
    sky = mix(sky, vec3<f32>(1.0, 0.7, 0.5), haze * 0.3 * max(1.0 - abs(y - horizon) * 8.0, 0.0));
    // Long thin clouds drifting past, lit from below by the sun.
    let cy = (y - horizon - 0.22) * 14.0;
    let streak = exp(-cy * cy) * smoothstep(0.2, 0.9, 0.5 + 0.5 * sin(p.x * 2.3 + 0.08 * t) * sin(p.x * 0.9 - 0.05 * t + 1.0));
    let cy2 = (y - horizon - 0.34) * 20.0;
    let streak2 = exp(-cy2 * cy2) * smoothstep(0.3, 0.9, 0.5 + 0.5 * sin(p.x * 3.1 - 0.11 * t + 2.0));
    sky = mix(sky, vec3<f32>(0.95, 0.45, 0.4), streak * 0.55 + streak2 * 0.35);
    var rgb = sky;
    // Dunes, far to near.
    for (var l = 0; l < 3; l = l + 1) {
        let layer = f32(l);
        let top = ds108_dune(p.x, layer, t);
        let cover = (1.0 - smoothstep(top - px, top + px, y));
        let depth = top - y;
        let rim_k = max(1.0 - depth * 30.0, 0.0);
        let rim = rim_k * rim_k * (0.5 + 0.5 * clamp(1.0 - abs(p.x - sun_c.x), 0.0, 1.0));
        var sand = mix(vec3<f32>(0.55, 0.22, 0.2), vec3<f32>(0.1, 0.03, 0.06), layer / 2.0);
        sand = sand * (1.0 - 0.5 * clamp(depth * 4.0, 0.0, 1.0)) + vec3<f32>(1.0, 0.55, 0.3) * rim * (0.6 - 0.15 * layer);
        let mist = haze * (0.75 - 0.3 * layer);
        sand = mix(sand, sky * 0.85 + vec3<f32>(0.1, 0.03, 0.02), mist);
        rgb = mix(rgb, sand, cover);
    }
    return vec4<f32>(rgb * color, 1.0);
}
