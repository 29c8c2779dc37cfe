// Starfield: knob a "Speed" 0.3, knob b "Beat Flash" 0.5
// Stars stream out of the centre in depth layers; knob b makes them flare on every beat.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let speed = 0.05 + 0.6 * a;
    let flash = b * pow(1.0 - fract(beat), 4.0);
    let dir = p / max(length(p), 1.0e-4);
    var rgb = mix(vec3<f32>(0.0, 0.0, 0.02), vec3<f32>(0.03, 0.02, 0.08), uv.y);
    for (var i = 0; i < 6; i++) {
        let fi = f32(i);
        let depth = fract(fi / 6.0 + t * speed);
        let scale = mix(24.0, 0.8, depth);
        let q = p * scale + vec2<f32>(fi * 17.3, fi * 9.1);
        let cell = floor(q);
        let f = fract(q) - 0.5;
        let h = hash(cell + fi * 3.7);
        let pos = (vec2<f32>(hash(cell + 1.3), hash(cell + 5.9)) - 0.5) * 0.3 + dir * 0.1;
        // Streak toward the centre, longer for fast stars near the edge.
        let len = min(length(p) * speed * 8.0 * depth, 0.26);
        let rad = (0.012 + 0.02 * hash(cell + 8.2)) * (1.0 + 0.8 * flash);
        let d = sd_segment(f, pos, pos - dir * len, rad);
        let pc = px * scale;
        let core = 1.0 - smoothstep(-pc, pc, d);
        let glow = pow(max(0.0, 1.0 - (d + rad) / 0.3), 4.0) * 0.5;
        let fade = smoothstep(0.0, 0.5, depth) * (1.0 - smoothstep(0.92, 1.0, depth));
        let tint = hsv2rgb(vec3<f32>(0.55 + 0.15 * hash(cell + 2.4), 0.35 * hash(cell + 4.4), 1.0));
        rgb += tint * (core + glow) * fade * step(0.72, h) * (1.0 + 2.5 * flash);
    }
    rgb += vec3<f32>(0.6, 0.7, 1.0) * flash * 0.15;
    return vec4<f32>(rgb * color, 1.0);
}
