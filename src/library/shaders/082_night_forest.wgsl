// Night Forest: knob a "Trees" 0.4, knob b "Fog" 0.4
// Ranks of pine silhouettes stand under a moonlit sky full of stars; fog hangs between the
// ranks and drifts along the ground as the view slowly pans.
fn nf82_pines(x: f32, y: f32, k: f32, a: f32, px: f32) -> f32 {
    let width = (0.09 + 0.05 * k) * (1.3 - 0.8 * a);
    let col = floor(x / width);
    let h1 = hash(vec2<f32>(col, k * 5.0 + 1.0));
    let h2 = hash(vec2<f32>(col + 0.3, k * 2.0 + 7.0));
    let cx = (col + 0.5 + 0.3 * (h2 - 0.5)) * width;
    let base = -0.08 - 0.13 * k;
    let top = base + (0.18 + 0.12 * k) * (0.55 + 0.45 * h1);
    let tall = top - base;
    let down = clamp((top - y) / tall, 0.0, 1.0);
    // stacked tiers: each flares out and steps back in
    let tiers = 5.0;
    let tier = fract(down * tiers);
    let spread = (0.12 + 0.88 * down) * (0.55 + 0.45 * tier) * width * 0.45;
    let trunk = select(0.0, 0.06 * width, y < base + 0.02);
    let half_w = max(spread, trunk);
    let d = select(1.0, abs(x - cx) - half_w, y <= top);
    // the trees and the ground they stand on
    return max(1.0 - smoothstep(-px, px, d), 1.0 - smoothstep(base - px, base + px, y));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let q = vec2<f32>(p.x, -p.y);
    var rgb = mix(vec3<f32>(0.05, 0.08, 0.16), vec3<f32>(0.01, 0.01, 0.05), smoothstep(-0.1, 0.5, q.y));
    // stars
    let sc = floor(q * 60.0);
    let sh = hash(sc);
    let sf = fract(q * 60.0) - 0.5 - 0.6 * (vec2<f32>(fract(sh * 13.7), fract(sh * 71.3)) - 0.5);
    rgb += vec3<f32>(0.9) * (1.0 - smoothstep(0.05, 0.1 + px * 60.0, length(sf))) * step(0.9, sh) * (0.6 + 0.4 * sin(3.0 * t + sh * 50.0)) * smoothstep(0.0, 0.3, q.y);
    // moon
    let moon = vec2<f32>(0.45, 0.3);
    let md = length(q - moon);
    rgb += vec3<f32>(0.7, 0.75, 0.9) * exp(-md * 6.0) * 0.25;
    rgb = mix(rgb, vec3<f32>(0.95, 0.95, 0.88), 1.0 - smoothstep(0.055 - px, 0.055 + px, md));
    let fog_col = vec3<f32>(0.25, 0.3, 0.4);
    let fog = 0.1 + 0.9 * b;
    for (var i = 0; i < 4; i++) {
        let k = f32(i);
        let x = q.x + t * 0.015 * (1.0 + 1.5 * k) + k * 4.3;
        let cover = nf82_pines(x, q.y, k, a, px);
        let depth = 1.0 - k / 3.0;
        let tree = mix(vec3<f32>(0.0, 0.01, 0.02), fog_col, clamp(fog * (0.25 + 0.6 * depth), 0.0, 0.95));
        // a band of fog along the foot of each rank
        let base = -0.08 - 0.13 * k;
        let drift = 0.5 + 0.5 * sin(q.x * 4.0 + 0.3 * t + k * 2.0) * sin(q.x * 1.7 - 0.2 * t + k);
        let band = fog * exp(-max(q.y - base, 0.0) * 12.0) * (0.4 + 0.6 * drift) * 0.6;
        rgb = mix(rgb, tree, cover);
        rgb = mix(rgb, fog_col * (0.8 + 0.4 * depth), clamp(band, 0.0, 0.85));
    }
    return vec4<f32>(rgb * color, 1.0);
}
