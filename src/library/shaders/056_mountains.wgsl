// Mountains: knob a "Ridges" 0.4, knob b "Mist" 0.4
// Five ranges of peaks, far ones pale with snow, near ones dark, pan slowly past a low sun;
// mist gathers in the valleys between them.
fn mt56_ridge(x: f32, rough: f32) -> f32 {
    var h = 0.0;
    var amp = 1.0;
    var freq = 1.0;
    var shift = 0.0;
    for (var i = 0; i < 3; i++) {
        h += amp * (1.0 - abs(sin(x * freq + shift)));
        amp *= 0.3 + 0.35 * rough;
        freq *= 2.37;
        shift += 1.7;
    }
    return h;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let q = vec2<f32>(p.x, -p.y);
    let sun = vec2<f32>(-0.35, 0.12);
    let height = q.y + 0.5;
    var rgb = mix(vec3<f32>(1.0, 0.75, 0.55), vec3<f32>(0.25, 0.35, 0.65), smoothstep(0.2, 1.0, height));
    let sd = length(q - sun);
    rgb += vec3<f32>(1.0, 0.7, 0.4) * (0.5 * exp(-sd * 6.0) + (1.0 - smoothstep(0.07 - px, 0.07 + px, sd)));
    let fog = vec3<f32>(0.85, 0.8, 0.85);
    let mist = 0.1 + 0.9 * b;
    for (var i = 0; i < 5; i++) {
        let k = f32(i);
        let scale = 3.0 + 1.8 * k;
        let x = q.x * scale + t * 0.05 * (1.0 + 1.5 * k) + k * 5.3;
        let amp = (0.16 - 0.02 * k) * (0.7 + 0.6 * a);
        let top = 0.12 - 0.12 * k + amp * mt56_ridge(x, a) - amp;
        let edge = px * 1.5;
        let cover = 1.0 - smoothstep(top - edge, top + edge, q.y);
        let depth = 1.0 - k / 4.0;
        var rock = mix(vec3<f32>(0.06, 0.08, 0.12), vec3<f32>(0.35, 0.4, 0.55), depth * 0.8);
        // snow on the far peaks
        let snow = smoothstep(0.06, 0.1, q.y - 0.05 * k) * smoothstep(top - 0.06, top - 0.01, q.y) * step(k, 1.5);
        rock = mix(rock, vec3<f32>(0.95, 0.95, 1.0), snow * 0.9);
        // mist: the further and the lower, the thicker
        let valley = 1.0 - smoothstep(top - 0.3, top, q.y);
        let thick = clamp(mist * (0.65 * depth + 0.5 * valley), 0.0, 0.95);
        rgb = mix(rgb, mix(rock, fog, thick), cover);
    }
    return vec4<f32>(rgb * color, 1.0);
}
