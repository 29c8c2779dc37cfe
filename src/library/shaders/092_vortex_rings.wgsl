// Vortex Rings: knob a "Speed" 0.4, knob b "Twist" 0.4
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let ts = t * (0.5 + 2.5 * a);
    let base = floor(ts);
    let fr = ts - base;
    var rgb = vec3<f32>(0.0);
    // Each ring's offset turns by the same angle from one ring to the next, so the direction is
    // stepped by a fixed rotation instead of being worked out again for every ring.
    let turn = 0.15 + 1.4 * b;
    let tc = cos(turn);
    let tsn = sin(turn);
    let ang0 = base * turn + t * 0.7;
    var dir = vec2<f32>(cos(ang0), sin(ang0));
    let reach = 0.05 + 0.35 * b;
    // Rings from the nearest (i = 0) to the farthest; each keeps its identity `gi` as it flies in.
    for (var i = 0; i < 16; i = i + 1) {
        let depth_i = f32(i) + 1.0 - fr;
        let z = 0.24 + depth_i * 0.3;
        let iz = 1.0 / z;
        let gi = base + f32(i);
        let off = dir * (reach * depth_i / (depth_i + 3.0));
        dir = vec2<f32>(tc * dir.x - tsn * dir.y, tsn * dir.x + tc * dir.y);
        let d = abs(length(p - off) - 0.3 * iz);
        let w = 0.007 * iz;
        let core = 1.0 - smoothstep(w - px, w + px, d);
        let glow = exp(-d * z * 30.0) * 0.4;
        let fade = smoothstep(0.0, 2.5, depth_i) * (1.0 - smoothstep(7.5, 16.0, depth_i));
        let hue = fract(gi * 0.045 + 0.02 * t);
        rgb = rgb + hsv2rgb(vec3<f32>(hue, 0.7, 1.0)) * (core + glow) * fade;
    }
    let centre = exp(-length(p) * 6.0) * 0.25;
    rgb = rgb + vec3<f32>(0.5, 0.4, 0.9) * centre;
    return vec4<f32>(rgb * color, 1.0);
}
