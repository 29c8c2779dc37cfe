// Retro Sun: knob a "Stripes" 0.4, knob b "Glow" 0.5
// An eighties sun sinks behind the horizon, its lower half cut by bands that scroll down and
// widen; a glowing halo, a starry violet sky and a rippling reflection in the water below.
fn rs52_sun(q: vec2<f32>, t: f32, a: f32, px: f32) -> vec4<f32> {
    let radius = 0.34;
    let d = length(q) - radius;
    let disc = 1.0 - smoothstep(-px, px, d);
    // bands start above the middle and widen toward the bottom
    let top = -0.04 - 0.2 * a;
    let depth = clamp((q.y - top) / (0.14 - top), 0.0, 1.0);
    let freq = 7.0 + 12.0 * a;
    let s = q.y * freq - 0.6 * t;
    let gap = min((0.05 + 0.6 * depth) * (0.25 + 1.5 * a), 0.92);
    let w = px * freq;
    let dist = abs(fract(s) - 0.5);
    let cut = smoothstep(0.5 * gap - w, 0.5 * gap + w, dist);
    let grad = clamp((q.y + radius) / (2.0 * radius), 0.0, 1.0);
    let rgb = mix(vec3<f32>(1.0, 0.92, 0.3), vec3<f32>(1.0, 0.15, 0.55), grad);
    return vec4<f32>(rgb, disc * select(1.0, cut, q.y > top));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let horizon = 0.2;
    let centre = vec2<f32>(0.0, 0.08 + 0.015 * sin(0.4 * t));
    var rgb: vec3<f32>;
    if (p.y < horizon) {
        let sky = clamp((horizon - p.y) / 0.7, 0.0, 1.0);
        rgb = mix(vec3<f32>(0.55, 0.1, 0.45), vec3<f32>(0.05, 0.02, 0.15), sqrt(sky));
        let cell = floor(p * 40.0);
        let f = fract(p * 40.0) - 0.5;
        let h = hash(cell);
        let twinkle = 0.5 + 0.5 * sin(3.0 * t + h * 40.0);
        let star = (1.0 - smoothstep(0.0, 0.08 + px * 40.0, length(f))) * step(0.85, h) * twinkle;
        rgb += vec3<f32>(star) * sky;
        let sun = rs52_sun(p - centre, t, a, px);
        let halo = exp(-max(length(p - centre) - 0.34, 0.0) * (14.0 - 10.0 * b)) * (0.15 + 0.9 * b);
        rgb += vec3<f32>(1.0, 0.3, 0.5) * halo;
        rgb = mix(rgb, sun.rgb, sun.a);
    } else {
        let depth = p.y - horizon;
        let ripple = 0.012 * sin(p.y * 90.0 - 3.0 * t) * (0.3 + depth * 4.0);
        let mirrored = vec2<f32>(p.x + ripple, 2.0 * horizon - p.y) - centre;
        let sun = rs52_sun(mirrored, t, a, px * 2.0);
        let lines = 0.55 + 0.45 * sin(depth * 60.0 / (0.2 + depth) - 2.0 * t);
        rgb = mix(vec3<f32>(0.2, 0.03, 0.25), vec3<f32>(0.03, 0.01, 0.08), clamp(depth * 3.0, 0.0, 1.0));
        let halo = exp(-max(length(mirrored) - 0.34, 0.0) * (14.0 - 10.0 * b)) * (0.1 + 0.5 * b);
        rgb += vec3<f32>(1.0, 0.3, 0.5) * halo;
        rgb = mix(rgb, sun.rgb * 0.7, sun.a * lines * (1.0 - clamp(depth * 2.0, 0.0, 0.8)));
    }
    let edge = 1.0 - smoothstep(0.0, 0.004 + px, abs(p.y - horizon));
    rgb += vec3<f32>(1.0, 0.5, 0.8) * edge * 0.6;
    return vec4<f32>(rgb * color, 1.0);
}
