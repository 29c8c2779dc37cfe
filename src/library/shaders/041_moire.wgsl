// Moire: knob a "Frequency" 0.3, knob b "Detune" 0.3
// Two sets of fine rings drift over each other and beat into large shimmering fringes.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let f = 20.0 + 100.0 * a;
    let sep = 0.04 + 0.3 * b;
    let o1 = rot2(vec2<f32>(sep, 0.0), 0.3 * t);
    let o2 = rot2(vec2<f32>(-sep, 0.02), -0.23 * t);
    let d1 = length(p - o1);
    let d2 = length(p - o2);
    // Overlaid gratings multiply: cos A cos B = (cos(A - B) + cos(A + B)) / 2. The broad
    // difference term is the moire; each term fades out before it gets close to the pixel size.
    let fine = clamp(1.6 - f * px * 4.0, 0.0, 1.0);
    let dd = fwidth(d1 - d2);
    var rgb = vec3<f32>(0.0);
    for (var c = 0; c < 3; c++) {
        let fc = f * (1.0 + (0.015 + 0.05 * b) * f32(c));
        let ga = d1 * fc * TAU - 2.0 * t;
        let gb = d2 * fc * TAU + 1.5 * t;
        let broad = clamp(1.6 - dd * fc * 4.0, 0.0, 1.0);
        rgb[c] = 0.3 + 0.3 * broad * cos(ga - gb) + 0.2 * fine * (cos(ga) + cos(gb));
    }
    let tint = hsv2rgb(vec3<f32>(fract(0.6 + 0.05 * t), 0.35, 1.0));
    rgb = rgb * 1.6 * tint;
    rgb *= 1.0 - 0.5 * smoothstep(0.4, 1.0, length(p));
    return vec4<f32>(rgb * color, 1.0);
}
