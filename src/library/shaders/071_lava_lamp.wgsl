// Lava Lamp: knob a "Blobs" 0.4, knob b "Heat" 0.5
// A lava lamp glowing in a dark room: wax blobs rise from the warm pool at the bottom, stretch,
// merge and sink again inside the tapered glass.
fn ll71_halfwidth(y: f32) -> f32 {
    // the glass narrows toward the top (y grows downward)
    return 0.11 + 0.09 * clamp((y + 0.34) / 0.62, 0.0, 1.0);
}

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let p = p_in * 0.86;
    let px = max(length(fwidth(p)), 1.0e-5);
    let heat = 0.3 + 1.4 * b;
    let n = 3.0 + floor(5.99 * a);
    // wax: a sum of blob fields and the pool along the bottom
    var field = 0.0;
    for (var i = 0; i < 8; i++) {
        let k = f32(i);
        let on = select(0.0, 1.0, k < n);
        let cycle = 0.5 + 0.5 * sin(t * heat * (0.18 + 0.05 * k) + k * 2.3);
        let y = 0.26 - 0.56 * cycle;
        let x = ll71_halfwidth(y) * 0.55 * sin(t * 0.21 * heat + k * 1.7);
        let radius = 0.04 + 0.015 * sin(k * 3.1) + 0.01 * sin(t * 0.7 + k) + 0.012 * a;
        let d = p - vec2<f32>(x, y);
        field += on * radius * radius / (dot(d, d * vec2<f32>(1.0, 0.8 + 0.3 * cycle)) + 1.0e-4);
    }
    let pool = 0.035 / max(0.3 - p.y, 0.01);
    field += pool * pool;
    let fw = max(fwidth(field), 1.0e-4);
    let wax = smoothstep(1.0 - fw, 1.0 + fw, field);
    // the room
    let lamp_glow = 0.25 * heat * (0.4 + 0.6 * n / 8.0);
    var rgb = vec3<f32>(0.02, 0.01, 0.03) + vec3<f32>(0.5, 0.15, 0.1) * lamp_glow * exp(-length(p * vec2<f32>(1.5, 1.0)) * 2.5);
    // inside the glass
    let hw = ll71_halfwidth(p.y);
    let glass_d = max(abs(p.x) - hw, abs(p.y + 0.03) - 0.31);
    let in_glass = 1.0 - smoothstep(-px, px, glass_d);
    let liquid = mix(vec3<f32>(0.5, 0.1, 0.3), vec3<f32>(0.9, 0.3, 0.2), smoothstep(-0.34, 0.28, p.y)) * (0.5 + 0.2 * heat);
    let core = smoothstep(1.0, 3.0, field);
    let wax_col = mix(vec3<f32>(1.0, 0.45, 0.1), vec3<f32>(1.0, 0.85, 0.3), core) * (0.8 + 0.25 * heat);
    var inner = mix(liquid, wax_col, wax);
    inner += vec3<f32>(1.0, 0.8, 0.6) * exp(-abs(p.x + hw * 0.6) * 60.0) * 0.12;
    rgb = mix(rgb, inner, in_glass);
    // metal cap and base
    let cap = sd_box(p - vec2<f32>(0.0, -0.39), vec2<f32>(0.05 + 0.3 * (p.y + 0.46), 0.06));
    let base = sd_box(p - vec2<f32>(0.0, 0.39), vec2<f32>(0.17 + 0.25 * (p.y - 0.28), 0.11));
    let metal = min(cap, base);
    let shine = 0.25 + 0.35 * exp(-abs(p.x + 0.04) * 20.0) + 0.3 * liquid.r * exp(-abs(p.y - 0.28) * 20.0);
    rgb = mix(rgb, vec3<f32>(0.55, 0.5, 0.6) * shine, 1.0 - smoothstep(-px, px, metal));
    return vec4<f32>(rgb * color, 1.0);
}
