// Sparkles: knob a "Density" 0.4, knob b "Twinkle" 0.5
// Four-pointed glints twinkle in and out over a soft dusk glow; knob b makes them twinkle faster and brighter.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let glow = 0.5 + 0.5 * sin(p.x * 2.0 + 0.3 * t) * sin(p.y * 3.0 - 0.2 * t);
    var rgb = mix(vec3<f32>(0.03, 0.02, 0.08), vec3<f32>(0.12, 0.05, 0.18), glow);
    for (var layer = 0; layer < 2; layer++) {
        let fl = f32(layer);
        let n = (2.5 + 8.0 * a) * (1.0 + 0.7 * fl);
        let q = p * n + vec2<f32>(fl * 7.3, fl * 3.1 + 0.1 * t);
        let cell = floor(q);
        let f = fract(q) - 0.5;
        let h = hash(cell + fl * 11.0);
        let pos = (vec2<f32>(hash(cell + 1.7), hash(cell + 4.3)) - 0.5) * 0.35;
        let d = f - pos;
        let rate = 0.6 + 3.0 * b;
        let tw = pow(max(0.0, sin(t * rate * (0.6 + h) + TAU * hash(cell + 8.8))), 6.0);
        let pc = px * n;
        let thin = 0.012 + pc;
        let ray = exp(-abs(d.x) / thin) * max(0.0, 1.0 - abs(d.y) / 0.26)
            + exp(-abs(d.y) / thin) * max(0.0, 1.0 - abs(d.x) / 0.26);
        let dd = rot2(d, 0.785398);
        let ray2 = (exp(-abs(dd.x) / thin) * max(0.0, 1.0 - abs(dd.y) / 0.12)
            + exp(-abs(dd.y) / thin) * max(0.0, 1.0 - abs(dd.x) / 0.12)) * 0.4;
        let core = exp(-length(d) / (0.02 + pc));
        let tint = hsv2rgb(vec3<f32>(fract(0.1 + 0.5 * hash(cell + 2.2)), 0.35, 1.0));
        rgb += tint * (ray + ray2 + 2.0 * core) * tw * step(0.35, h) * (0.5 + 0.8 * b);
    }
    return vec4<f32>(rgb * color, 1.0);
}
