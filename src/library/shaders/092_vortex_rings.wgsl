// Vortex Rings: knob a "Speed" 0.4, knob b "Twist" 0.4
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let ts = t * (0.5 + 2.5 * a);
    let base = floor(ts);
    let fr = ts - base;
    var rgb = vec3<f32>(0.0);
    // Rings from the nearest (i = 0) to the farthest; each keeps its identity `gi` as it flies in.
    for (var i = 0; i < 20; i = i + 1) {
        let depth_i = f32(i) + 1.0 - fr;
        let z = 0.24 + depth_i * 0.3;
        let gi = base + f32(i);
        let ang = gi * (0.15 + 1.4 * b) + t * 0.7;
        let off = vec2<f32>(cos(ang), sin(ang)) * (0.05 + 0.35 * b) * depth_i / (depth_i + 3.0);
        let r = 0.3 / z;
        let d = abs(length(p - off) - r);
        let w = 0.007 / z;
        let core = 1.0 - smoothstep(w - px, w + px, d);
        let glow = exp(-d * z * 30.0) * 0.4;
        let fade = smoothstep(0.0, 2.5, depth_i) * (1.0 - smoothstep(9.0, 20.0, depth_i));
        let hue = fract(gi * 0.045 + 0.02 * t);
        rgb = rgb + hsv2rgb(vec3<f32>(hue, 0.7, 1.0)) * (core + glow) * fade;
    }
    let centre = exp(-length(p) * 6.0) * 0.25;
    rgb = rgb + vec3<f32>(0.5, 0.4, 0.9) * centre;
    return vec4<f32>(rgb * color, 1.0);
}
