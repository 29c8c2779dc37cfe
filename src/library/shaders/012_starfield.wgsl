// Starfield: knob a "Speed" 0.3, knob b "Beat Flash" 0.5
// Stars stream out of the centre in depth layers; knob b makes them flare on every beat.

fn sf12_hash3(cell: vec2<f32>) -> vec3<f32> {
    let q = bitcast<vec2<u32>>(vec2<i32>(cell));
    var h = (q.x * 1597334677u) ^ (q.y * 3812015801u);
    h = (h ^ (h >> 16u)) * 2246822519u;
    let h2 = (h ^ (h >> 13u)) * 3266489917u;
    let h3 = (h2 ^ (h2 >> 15u)) * 668265263u;
    return vec3<f32>(f32(h >> 8u), f32(h2 >> 8u), f32(h3 >> 8u)) * (1.0 / 16777216.0);
}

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
        let hv = sf12_hash3(cell + vec2<f32>(fi * 131.0, 0.0));
        let h = hv.x;
        let pos = (hv.yz - 0.5) * 0.3 + dir * 0.1;
        // Streak toward the centre, longer for fast stars near the edge.
        let len = min(length(p) * speed * 8.0 * depth, 0.26);
        let rad = (0.012 + 0.02 * fract(h * 7.3)) * (1.0 + 0.8 * flash);
        let d = sd_segment(f, pos, pos - dir * len, rad);
        let pc = px * scale;
        let core = 1.0 - smoothstep(-pc, pc, d);
        let glow = pow(max(0.0, 1.0 - (d + rad) / 0.3), 4.0) * 0.5;
        let fade = smoothstep(0.0, 0.5, depth) * (1.0 - smoothstep(0.92, 1.0, depth));
        let tint = mix(vec3<f32>(0.75, 0.85, 1.0), vec3<f32>(1.0, 0.9, 0.8), fract(h * 13.1));
        rgb += tint * (core + glow) * fade * step(0.72, h) * (1.0 + 2.5 * flash);
    }
    rgb += vec3<f32>(0.6, 0.7, 1.0) * flash * 0.15;
    return vec4<f32>(rgb * color, 1.0);
}
