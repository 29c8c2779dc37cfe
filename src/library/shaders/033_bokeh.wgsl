// Bokeh: knob a "Size" 0.4, knob b "Blur" 0.5
// Out-of-focus city lights drifting across the frame; knob a sets their size, b how soft they are.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    var rgb = mix(vec3<f32>(0.05, 0.02, 0.08), vec3<f32>(0.01, 0.02, 0.05), uv.y);
    let warm = vec3<f32>(1.0, 0.62, 0.3);
    let cool = vec3<f32>(0.35, 0.75, 1.0);
    for (var i = 0; i < 11; i++) {
        let fi = f32(i);
        // Low-discrepancy sequences spread the lights evenly.
        let h1 = fract(fi * 0.7548777 + 0.5);
        let h2 = fract(fi * 0.5698403 + 0.5);
        let h3 = fract(fi * 0.618034 + 0.2);
        let drift = vec2<f32>(0.02 + 0.05 * h3, 0.01 * (h1 - 0.5));
        let c = vec2<f32>(fract(h1 + drift.x * t) * 2.2 - 1.1, fract(h2 + drift.y * t) * 1.2 - 0.6);
        let rad = (0.03 + 0.07 * h3) * (0.5 + 1.4 * a);
        let soft = px + rad * (0.03 + 0.6 * b);
        let d = length(p - c) - rad;
        let disc = 1.0 - smoothstep(-soft, soft, d);
        // Sharp discs show a brighter rim, like a real lens.
        let rim = (1.0 - smoothstep(0.0, soft * 1.5 + px, abs(d + soft))) * (1.0 - b) * 0.6;
        let tint = mix(select(warm, cool, h2 > 0.6), vec3<f32>(1.0, 0.9, 0.95), 0.3 * h3);
        let glow = 0.25 + 0.2 * sin(t * (0.5 + h1) + fi);
        rgb += tint * (disc * (0.5 + 0.5 * glow) + rim * disc) * 0.9;
    }
    return vec4<f32>(rgb * color, 1.0);
}
