// Gradient Waves: knob a "Waves" 0.4, knob b "Palette" 0.3
// Soft bands of colour stacked down the picture, their edges rolling like slow swell, each band
// shaded where it tucks under the one above.
fn gw59_edge(x: f32, k: f32, t: f32, a: f32) -> f32 {
    let amp = 0.02 + 0.09 * a;
    let freq = 1.5 + 3.0 * a;
    return -0.42 + 0.14 * k
        + amp * sin(x * freq + t * (0.35 + 0.1 * k) + k * 1.9)
        + 0.5 * amp * sin(x * freq * 2.3 - t * 0.5 + k * 4.1);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let base_hue = 0.6 + b;
    // the top and bottom colours; the bands between them blend from one to the other
    let first = hsv2rgb(vec3<f32>(fract(base_hue), 0.35, 1.0));
    let last = hsv2rgb(vec3<f32>(fract(base_hue - 0.3), 0.8, 0.62));
    let light = 0.85 + 0.15 * uv.x;
    var rgb = first * light;
    for (var i = 1; i < 7; i++) {
        let k = f32(i);
        let e = gw59_edge(p.x, k, t, a);
        let below = p.y - e;
        let cover = smoothstep(-px, px, below);
        var band = mix(first, last, k / 6.0) * (light + 0.05 * sin(0.3 * t + k));
        // a lit rim along the edge, the shade under the band above
        let under = max(below, 0.0);
        band = band * (1.0 - 0.3 * exp(-under * 18.0)) + 0.12 * exp(-under * 120.0);
        let shadow = 1.0 - 0.25 * exp(min(below, 0.0) * 30.0) * (1.0 - cover);
        rgb = mix(rgb * shadow, band, cover);
    }
    return vec4<f32>(rgb * color, 1.0);
}
