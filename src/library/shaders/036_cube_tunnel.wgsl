// Cube Tunnel: knob a "Speed" 0.4, knob b "Spin" 0.4
// A wireframe corridor of square frames joined at the corners, turning as it rushes past.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let travel = t * (0.4 + 3.0 * a);
    let base = floor(travel);
    let ph = fract(travel);
    let spin = 0.05 + 0.5 * b;
    var rgb = vec3<f32>(0.0, 0.0, 0.02);
    // Far frames first, so nearer beams draw over them.
    for (var j = 0; j < 10; j++) {
        let i = 9 - j;
        let zi = (f32(i) + 1.0 - ph) * 0.5 + 0.05;
        let zn = zi + 0.5;
        let idx = base + f32(i);
        let ang0 = idx * spin + 0.3 * sin(0.2 * t);
        let ang1 = ang0 + spin;
        let s0 = 0.22 / zi;
        let s1 = 0.22 / zn;
        let q = rot2(p, -ang0);
        let frame = abs(sd_box(q, vec2<f32>(s0))) - 0.006 / zi;
        var d = frame;
        // Beams from this frame's corners to the next frame's.
        for (var k = 0; k < 4; k++) {
            let ca = f32(k) * 1.5707963 + 0.7853982;
            let c0 = rot2(vec2<f32>(cos(ca), sin(ca)) * s0 * 1.4142136, ang0);
            let c1 = rot2(vec2<f32>(cos(ca), sin(ca)) * s1 * 1.4142136, ang1);
            d = min(d, sd_segment(p, c0, c1, 0.004 / zi));
        }
        let line = 1.0 - smoothstep(-px, px, d);
        let glow = exp(-max(d, 0.0) * 60.0 * zi) * 0.3;
        let fog = exp(-zi * 0.45) * smoothstep(0.05, 0.35, zi);
        let hue = fract(0.55 + idx * 0.07);
        let col = hsv2rgb(vec3<f32>(hue, 0.7, 1.0));
        rgb = mix(rgb, col * fog * 1.4, line * fog);
        rgb += col * glow * fog;
    }
    return vec4<f32>(rgb * color, 1.0);
}
