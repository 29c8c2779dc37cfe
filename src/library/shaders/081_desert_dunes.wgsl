// Desert Dunes: knob a "Dunes" 0.4, knob b "Time of Day" 0.3
// Rows of sharp-crested dunes roll past under a wide sky; the sun sinks from noon white to
// evening orange and the slip faces fall into shadow. Heat shimmers over the horizon.
fn dd81_height(x: f32, k: f32, a: f32) -> vec2<f32> {
    // returns (height, 1 on the sunlit windward side / 0 on the slip face)
    let f = x * (1.2 + 0.5 * k) * (0.6 + 0.8 * a) + 0.15 * sin(x * 2.1 + k * 3.0);
    let s = fract(f);
    let windward = clamp(s / 0.75, 0.0, 1.0);
    let slip = clamp((1.0 - s) / 0.25, 0.0, 1.0);
    let crest = min(1.0 - (1.0 - windward) * (1.0 - windward) * 0.6 - 0.4 * (1.0 - windward), slip * slip * (3.0 - 2.0 * slip));
    let h = crest * (0.7 + 0.3 * sin(floor(f) * 2.7 + k * 5.0)) + 0.15 * sin(x * 0.9 + k);
    let lit = 1.0 - smoothstep(0.72, 0.78, s);
    return vec2<f32>(h, lit);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let q = vec2<f32>(p.x, -p.y);
    let evening = b;
    let sun = vec2<f32>(-0.35 + 0.2 * evening, mix(0.38, 0.04, evening));
    let sky_top = mix(vec3<f32>(0.2, 0.45, 0.85), vec3<f32>(0.25, 0.15, 0.45), evening);
    let sky_low = mix(vec3<f32>(0.85, 0.85, 0.8), vec3<f32>(1.0, 0.55, 0.25), evening);
    var rgb = mix(sky_low, sky_top, smoothstep(-0.05, 0.5, q.y));
    let sd = length(q - sun);
    let sun_col = mix(vec3<f32>(1.0, 1.0, 0.95), vec3<f32>(1.0, 0.6, 0.3), evening);
    rgb += sun_col * (0.35 * exp(-sd * 5.0) + (1.0 - smoothstep(0.05 - px, 0.05 + px, sd)));
    let sand_lit = mix(vec3<f32>(0.95, 0.8, 0.55), vec3<f32>(1.0, 0.6, 0.3), evening);
    let sand_dark = mix(vec3<f32>(0.65, 0.45, 0.3), vec3<f32>(0.35, 0.15, 0.25), evening);
    let haze = mix(sky_low, vec3<f32>(1.0), 0.2);
    // shimmer just above the far dunes
    let shimmer = 0.004 * sin(q.y * 90.0 + 6.0 * t) * (1.0 - smoothstep(-0.05, 0.15, abs(q.y + 0.02)));
    for (var i = 0; i < 4; i++) {
        let k = f32(i);
        let x = q.x + shimmer + t * 0.03 * (1.0 + 1.2 * k) + k * 3.7;
        let hl = dd81_height(x, k, a);
        let top = -0.02 - 0.11 * k + (0.08 + 0.03 * k) * hl.x;
        let cover = 1.0 - smoothstep(top - px, top + px, q.y);
        // the slip face is darkest just under the crest
        let below = top - q.y;
        let shadow = (1.0 - hl.y) * (1.0 - smoothstep(0.0, 0.1 + 0.03 * k, below));
        var sand = mix(sand_lit * (0.85 + 0.15 * (1.0 - smoothstep(0.0, 0.15, below))), sand_dark, shadow);
        // wind ripples on the nearest dunes
        let ripple = sin(x * (60.0 - 10.0 * k) + q.y * 25.0) * 0.5 + 0.5;
        sand *= 1.0 - 0.08 * ripple * step(1.5, k);
        let depth = 1.0 - k / 3.0;
        rgb = mix(rgb, mix(sand, haze, 0.55 * depth * depth), cover);
    }
    return vec4<f32>(rgb * color, 1.0);
}
