// Bokeh: knob a "Size" 0.4, knob b "Blur" 0.5
// Out-of-focus city lights drifting across the frame; knob a sets their size, b how soft they are.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    var rgb = mix(vec3<f32>(0.05, 0.02, 0.08), vec3<f32>(0.01, 0.02, 0.05), uv.y);
    for (var i = 0; i < 22; i++) {
        let fi = f32(i);
        let h1 = hash(vec2<f32>(fi, 1.0));
        let h2 = hash(vec2<f32>(fi, 2.0));
        let h3 = hash(vec2<f32>(fi, 3.0));
        let drift = vec2<f32>(0.02 + 0.05 * h3, 0.01 * (h1 - 0.5));
        let c = vec2<f32>(fract(h1 + drift.x * t) * 2.2 - 1.1, fract(h2 + drift.y * t) * 1.2 - 0.6);
        let rad = (0.03 + 0.07 * h3) * (0.5 + 1.4 * a);
        let soft = px + rad * (0.03 + 0.6 * b);
        let d = length(p - c) - rad;
        let disc = 1.0 - smoothstep(-soft, soft, d);
        // Sharp discs show a brighter rim, like a real lens.
        let rim = (1.0 - smoothstep(0.0, soft * 1.5 + px, abs(d + soft))) * (1.0 - b) * 0.6;
        let hue = fract(select(0.08, 0.55, h2 > 0.6) + 0.08 * (h1 - 0.5));
        let glow = 0.25 + 0.2 * sin(t * (0.5 + h1) + fi);
        rgb += hsv2rgb(vec3<f32>(hue, 0.6, 1.0)) * (disc * (0.5 + 0.5 * glow) + rim * disc) * 0.65;
    }
    return vec4<f32>(rgb * color, 1.0);
}
