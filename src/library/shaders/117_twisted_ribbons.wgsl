// Twisted Ribbons: knob a "Ribbons" 0.4, knob b "Twist" 0.5
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let n = 2.0 + floor(a * 6.0);
    let twist = 1.0 + 5.0 * b;
    var rgb = mix(vec3<f32>(0.02, 0.02, 0.05), vec3<f32>(0.05, 0.02, 0.06), uv.y);
    for (var i = 0; i < 8; i = i + 1) {
        let fi = f32(i);
        if (fi >= n) {
            break;
        }
        let k = fi / max(n - 1.0, 1.0);
        // A ribbon flowing across, its width showing how far it has turned.
        let w1 = p.x * 1.7 + 0.6 * t + fi * 1.9;
        let w2 = p.x * 3.1 - 0.45 * t + fi * 0.7;
        let centre_y = (k - 0.5) * 0.62 + 0.1 * sin(w1) + 0.04 * sin(w2);
        let slope = 0.17 * cos(w1) + 0.124 * cos(w2);
        let turn = p.x * twist + 1.1 * t + fi * 2.3;
        let facing = cos(turn);
        let half_w = 0.01 + (0.065 - 0.004 * n) * abs(facing);
        let off = (p.y - centre_y) / sqrt(1.0 + slope * slope);
        let d = abs(off);
        let cover = 1.0 - smoothstep(half_w - px, half_w + px, d);
        let hue = fract(0.55 + 0.5 * k + 0.03 * t);
        let front = hsv2rgb(vec3<f32>(hue, 0.65, 1.0));
        let back = hsv2rgb(vec3<f32>(fract(hue + 0.08), 0.8, 0.6));
        let side = select(back, front, facing > 0.0);
        // Silk: brighter where the ribbon faces the viewer, with a sheen sliding across as it turns.
        let v = off / max(half_w, 1.0e-4);
        let light = 0.35 + 0.65 * sqrt(abs(facing));
        let sheen = exp(-(v - 0.6 * sin(turn)) * (v - 0.6 * sin(turn)) * 6.0) * 0.45 * abs(facing);
        let edge = smoothstep(0.75, 1.0, abs(v)) * 0.3;
        let shaded = side * light * (1.0 - edge) + vec3<f32>(1.0) * sheen;
        rgb = mix(rgb, shaded, cover);
    }
    return vec4<f32>(rgb * color, 1.0);
}
