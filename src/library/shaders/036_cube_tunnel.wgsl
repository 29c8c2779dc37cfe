// Cube Tunnel: knob a "Speed" 0.4, knob b "Spin" 0.4
// A wireframe corridor of square frames joined at the corners, turning as it rushes past.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let travel = t * (0.4 + 3.0 * a);
    let base = floor(travel);
    let ph = fract(travel);
    let spin = 0.05 + 0.5 * b;
    var rgb = vec3<f32>(0.0, 0.0, 0.02);
    // Each frame turns `spin` from the one before: step a unit vector instead of calling cos and sin.
    let back = vec2<f32>(cos(spin), -sin(spin));
    // The next frame's corners, seen from this frame: (1, 1) and (1, -1) turned by `spin`.
    let turn_a = vec2<f32>(back.x + back.y, -back.y + back.x);
    let turn_b = vec2<f32>(back.x - back.y, -back.y - back.x);
    let far_ang = (base + 6.0) * spin + 0.3 * sin(0.2 * t);
    var e_next = vec2<f32>(cos(far_ang), sin(far_ang));
    // Far frames first, so nearer beams draw over them.
    for (var j = 0; j < 6; j++) {
        let i = 5 - j;
        let zi = (f32(i) + 1.0 - ph) * 0.5 + 0.05;
        let zn = zi + 0.5;
        let idx = base + f32(i);
        let s0 = 0.22 / zi;
        let s1 = 0.22 / zn;
        let e0 = vec2<f32>(e_next.x * back.x - e_next.y * back.y, e_next.x * back.y + e_next.y * back.x);
        e_next = e0;
        let q = vec2<f32>(dot(p, e0), dot(p, vec2<f32>(-e0.y, e0.x)));
        let frame = abs(sd_box(q, vec2<f32>(s0))) - 0.006 / zi;
        // Beams from this frame's corners to the next frame's. The picture repeats every quarter
        // turn, so fold q into the quarter around +x, where only two beams can be nearest.
        var qf = select(q, vec2<f32>(q.y, -q.x), abs(q.y) > abs(q.x));
        qf = select(qf, -qf, qf.x < 0.0);
        let w = 0.004 / zi;
        let beam_a = sd_segment(qf, vec2<f32>(s0, s0), turn_a * s1, w);
        let beam_b = sd_segment(qf, vec2<f32>(s0, -s0), turn_b * s1, w);
        let d = min(frame, min(beam_a, beam_b));
        let line = 1.0 - smoothstep(-px, px, d);
        let gk = max(d, 0.0) * 60.0 * zi;
        let glow = 0.3 / (1.0 + gk * gk);
        let fog = exp(-zi * 0.45) * smoothstep(0.05, 0.35, zi);
        let hue = fract(0.55 + idx * 0.07);
        let col = hsv2rgb(vec3<f32>(hue, 0.7, 1.0));
        rgb = mix(rgb, col * fog * 1.4, line * fog);
        rgb += col * glow * fog;
    }
    return vec4<f32>(rgb * color, 1.0);
}
