// Op Art: knob a "Stripes" 0.4, knob b "Bulge" 0.5
// Black and white stripes ripple in a slow wave and swell around a lens that drifts across
// them, in the manner of sixties optical paintings.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let lens = vec2<f32>(0.45 * sin(0.31 * t), 0.18 * sin(0.47 * t + 1.0));
    let off = p - lens;
    let bulge = (0.2 + 1.6 * b) * exp(-dot(off, off) * 9.0);
    let q = p - off * bulge * 0.5;
    let freq = 10.0 + 40.0 * a;
    let s = (q.x + 0.04 * sin(q.y * 7.0 + 0.8 * t) + 0.02 * sin(q.y * 13.0 - 0.5 * t)) * freq;
    let w = max(fwidth(s), 1.0e-4);
    let band = abs(fract(s) - 0.5) * 2.0;
    let duty = 0.5 + 0.22 * sin(q.y * 4.0 + q.x * 1.5 - 0.6 * t);
    let ink = smoothstep(duty - w, duty + w, band);
    // stripes finer than a pixel settle to grey instead of shimmering
    let v = mix(ink, 0.5, smoothstep(0.35, 0.7, w));
    let rgb = vec3<f32>(0.03 + 0.92 * v);
    return vec4<f32>(rgb * color, 1.0);
}
