// Plasma Ball: knob a "Filaments" 0.4, knob b "Chaos" 0.4
// A glass globe on its stand: crackling violet filaments wander from the electrode to the glass
// and flare where they touch it.
fn pb68_wrap(x: f32) -> f32 {
    return x - TAU * floor(x / TAU + 0.5);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let centre = vec2<f32>(0.0, -0.04);
    let radius = 0.38;
    let q = p - centre;
    let r = length(q);
    let ang = atan2(q.y, q.x);
    let n = 3.0 + floor(8.0 * a);
    let chaos = 0.05 + 0.5 * b;
    var rgb = vec3<f32>(0.015, 0.01, 0.03) + vec3<f32>(0.12, 0.04, 0.2) * exp(-max(r - radius, 0.0) * 6.0);
    let inside = 1.0 - smoothstep(radius - px, radius + px, r);
    var light = vec3<f32>(0.0);
    // filaments live only inside the globe
    let count = select(0.0, n, r < radius + 0.03);
    let near_glass = r > radius - 0.12;
    for (var i = 0; i < 11; i++) {
        let k = f32(i);
        if (k >= count) {
            break;
        }
        let base = k * TAU / n + 0.6 * sin(0.35 * t + k * 1.3) + 0.2 * t;
        let path = base + chaos * (sin(r * 14.0 + 3.0 * t + k * 2.0) * 0.6 + sin(r * 31.0 - 5.0 * t + k * 5.0) * 0.3);
        let dist = abs(pb68_wrap(ang - path)) * r;
        let flicker = 0.75 + 0.25 * sin(23.0 * t + k * 7.0);
        let width = 0.002 + 0.004 * r;
        let core = exp(-dist / width);
        let glow = exp(-dist * 30.0) * 0.25;
        let span = smoothstep(0.04, 0.08, r) * (1.0 - smoothstep(radius - 0.01, radius, r));
        light += vec3<f32>(0.85, 0.5, 1.0) * (core + glow) * flicker * span;
        // the flare where the filament meets the glass
        if (near_glass) {
            let end = vec2<f32>(cos(base), sin(base)) * radius;
            light += vec3<f32>(1.0, 0.6, 1.0) * exp(-length(q - end) * 45.0) * 0.6 * flicker;
        }
    }
    let glass = vec3<f32>(0.08, 0.03, 0.14) * (0.5 + r / radius) + light;
    let electrode = exp(-r * 28.0) * 1.2 + (1.0 - smoothstep(0.045 - px, 0.045 + px, r)) * 0.6;
    let highlight = exp(-length(q - vec2<f32>(-0.17, -0.2)) * 22.0) * 0.25;
    let rim = exp(-abs(r - radius) * 120.0) * 0.3;
    rgb = mix(rgb, glass + vec3<f32>(1.0, 0.85, 1.0) * electrode + highlight, inside);
    rgb += vec3<f32>(0.6, 0.4, 0.8) * rim;
    // the stand
    let stand = sd_box(p - vec2<f32>(0.0, 0.44), vec2<f32>(0.16 - 0.25 * (p.y - 0.36), 0.08));
    let stand_cover = (1.0 - smoothstep(-px, px, stand)) * step(0.0, r - radius + 0.01);
    rgb = mix(rgb, vec3<f32>(0.08, 0.08, 0.1) + vec3<f32>(0.3, 0.2, 0.4) * exp(-(p.y - 0.36) * 18.0), stand_cover);
    return vec4<f32>(rgb * color, 1.0);
}
