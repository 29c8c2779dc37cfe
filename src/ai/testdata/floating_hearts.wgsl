// Scene: Hearts (3 parts, sky background, float motion)
fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let p = vec2<f32>(p_in.x, -p_in.y); // scene space: y up, ground at -0.3
    let speed = 0.4 + a * 1.6;
    let size = 0.5 + b * 1.0;
    let kick = pow(1.0 - fract(beat), 3.0);
    let origin = vec2<f32>(sin(t * speed * 0.6) * 0.15, sin(t * speed * 1.1) * 0.06);
    let origin_x = origin.x;
    var col = mix(vec3<f32>(0.75, 0.9, 1.0), vec3<f32>(0.3, 0.55, 1.0), clamp(p.y + 0.5, 0.0, 1.0));
    let cloud = smoothstep(0.5, 0.8, hash(floor(vec2<f32>(p.x * 3.0 + t * 0.04, p.y * 6.0))));
    col = mix(col, vec3<f32>(1.0), cloud * 0.5);
    for (var ci: i32 = 0; ci < 6; ci++) {
        let fi = f32(ci);
        let seed = hash(vec2<f32>(fi, 7.0));
        let seed2 = hash(vec2<f32>(fi, 3.0));
        var origin_c = vec2<f32>((seed - 0.5) * 1.5, (seed2 - 0.5) * 0.8);
        let phase = seed * 6.2831;
        origin_c += vec2<f32>(sin(t * speed * (0.4 + seed) + phase) * 0.08, fract(t * speed * 0.05 + seed2) * 1.2 - 0.6 + sin(t * speed + phase) * 0.03);
        origin_c.y = origin_c.y * 0.8;
        let fscale = size * (0.35 + 0.4 * seed2);
        let qf = (p - origin_c) / fscale;
        let q = rot2(qf, sin(t * speed * 0.8 + phase) * 0.12);
        let scale_in = fscale;
        let q0 = q;
        let d0 = sd_circle(q0 - vec2<f32>(-0.0500, 0.0300), 0.0600) * scale_in;
        col = mix(col, vec3<f32>(1.0000, 0.2000, 0.4000) * sd_shade(d0, vec2<f32>(-0.4, 1.0), q0 - vec2<f32>(-0.0500, 0.0300)), sd_fill(d0));
        let q1 = q;
        let d1 = sd_circle(q1 - vec2<f32>(0.0500, 0.0300), 0.0600) * scale_in;
        col = mix(col, vec3<f32>(1.0000, 0.2000, 0.4000) * sd_shade(d1, vec2<f32>(-0.4, 1.0), q1 - vec2<f32>(0.0500, 0.0300)), sd_fill(d1));
        let q2 = q;
        let d2 = sd_triangle(q2, vec2<f32>(-0.1050, 0.0100), vec2<f32>(0.1050, 0.0100), vec2<f32>(0.0000, -0.1100)) * scale_in;
        col = mix(col, vec3<f32>(1.0000, 0.2000, 0.4000) * sd_shade(d2, vec2<f32>(-0.4, 1.0), q2 - vec2<f32>(0.0000, 0.0000)), sd_fill(d2));
    }
    return vec4<f32>(col * color, 1.0);
}
