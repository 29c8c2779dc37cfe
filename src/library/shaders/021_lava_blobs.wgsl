// Lava Blobs: knob a "Blobs" 0.4, knob b "Heat" 0.5
// Molten blobs that merge and split, glowing through the dark; knob b makes them hotter.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let count = 2.0 + 9.0 * a;
    var field = 0.0;
    for (var i = 0; i < 11; i++) {
        let fi = f32(i);
        if (fi >= count) {
            break;
        }
        let w = clamp(count - fi, 0.0, 1.0);
        let s1 = 0.21 + 0.17 * hash(vec2<f32>(fi, 1.0));
        let s2 = 0.17 + 0.19 * hash(vec2<f32>(fi, 2.0));
        let c = vec2<f32>(0.68 * sin(t * s1 + 6.0 * hash(vec2<f32>(fi, 3.0))),
                          0.36 * sin(t * s2 + 6.0 * hash(vec2<f32>(fi, 4.0))));
        let rad = (0.09 + 0.08 * hash(vec2<f32>(fi, 5.0))) * w;
        let d = p - c;
        field += rad * rad / (dot(d, d) + 1.0e-4);
    }
    let fw = fwidth(field);
    let inside = smoothstep(1.0 - fw, 1.0 + fw, field);
    let heat = b;
    let k = clamp((field - 1.0) * (0.25 + 0.6 * heat), 0.0, 1.0);
    let deep = mix(vec3<f32>(0.6, 0.05, 0.0), vec3<f32>(1.0, 0.3, 0.02), heat);
    let hot = mix(vec3<f32>(1.0, 0.55, 0.05), vec3<f32>(1.0, 0.95, 0.6), heat);
    var lava = mix(deep, hot, k);
    // Slow swirls in the melt.
    lava *= 0.85 + 0.15 * sin(min(field, 2.5) * 6.0 - t * 1.5 + p.x * 8.0);
    // Cooling skin at the rim.
    lava *= 0.55 + 0.45 * smoothstep(1.0, 1.6, field);
    let glow = smoothstep(0.15, 1.0, field) * (0.2 + 0.5 * heat);
    var rgb = vec3<f32>(0.03, 0.0, 0.02) + vec3<f32>(0.8, 0.15, 0.02) * glow * glow;
    rgb = mix(rgb, lava, inside);
    return vec4<f32>(rgb * color, 1.0);
}
