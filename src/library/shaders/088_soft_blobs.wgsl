// Soft Blobs: knob a "Size" 0.4, knob b "Palette" 0.3
fn sb88_blob(p: vec2<f32>, c: vec2<f32>, r: f32) -> f32 {
    let d = p - c;
    return exp(-dot(d, d) / (r * r));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let r = 0.12 + 0.34 * a;
    var acc = vec3<f32>(0.0);
    for (var i = 0; i < 7; i = i + 1) {
        let fi = f32(i);
        let c = vec2<f32>(0.66 * sin(t * (0.13 + 0.031 * fi) + fi * 2.1),
                          0.36 * cos(t * (0.11 + 0.027 * fi) + fi * 1.7));
        let k = sb88_blob(p, c, r * (0.7 + 0.6 * fract(fi * 0.618)));
        // Neighbouring blobs take neighbouring hues of a palette turned by knob b.
        let hue = fract(b * 0.9 + 0.62 + fi * 0.11 + 0.03 * sin(t * 0.2 + fi));
        acc = acc + k * hsv2rgb(vec3<f32>(hue, 0.7, 1.0));
    }
    let base = hsv2rgb(vec3<f32>(fract(b * 0.9 + 0.7), 0.6, 0.06 + 0.04 * uv.y));
    let rgb = base + (1.0 - exp(-1.2 * acc));
    return vec4<f32>(rgb * color, 1.0);
}
