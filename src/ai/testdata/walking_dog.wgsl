// Scene: Walking Dog (8 parts, grass background, walk motion)
fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let p = vec2<f32>(p_in.x, -p_in.y); // scene space: y up, ground at -0.3
    let speed = 0.4 + a * 1.6;
    let size = 0.5 + b * 1.0;
    let kick = pow(1.0 - fract(beat), 3.0);
    let origin = vec2<f32>(fract(t * speed * 0.12 + 0.0) * 2.4 - 1.2, abs(sin(t * speed * 7.0)) * 0.015);
    let origin_x = origin.x;
    var col = mix(vec3<f32>(0.55, 0.8, 1.0), vec3<f32>(0.25, 0.5, 0.95), clamp(p.y * 1.5 + 0.4, 0.0, 1.0));
    let cloud = smoothstep(0.55, 0.75, hash(floor(vec2<f32>(p.x * 4.0 + t * 0.05, p.y * 8.0))) * step(0.1, p.y));
    col = mix(col, vec3<f32>(1.0), cloud * 0.6);
    col = mix(col, vec3<f32>(0.25, 0.6, 0.2) * (0.8 + 0.2 * hash(floor(p * 60.0))), step(p.y, -0.3));
    {
        let phase = 0.0;
        let fscale = size;
        let origin_c = origin;
        let qf = (p - origin_c) / fscale;
        let q = qf;
        let scale_in = fscale;
        let shadow = sd_fill(sd_ellipse(p - vec2<f32>(origin_c.x, -0.31), vec2<f32>(0.25, 0.03) * size)) * 0.5;
        col = mix(col, col * 0.4, shadow);
        let q0 = q;
        let d0 = sd_ellipse(q0 - vec2<f32>(0.0000, -0.1200), vec2<f32>(0.1800, 0.0800)) * scale_in;
        col = mix(col, vec3<f32>(0.7098, 0.3961, 0.1137) * sd_shade(d0, vec2<f32>(-0.4, 1.0), q0 - vec2<f32>(0.0000, -0.1200)), sd_fill(d0));
        let q1 = rot2(q - vec2<f32>(-0.1000, -0.1700), sin(t * speed * 7.0 + 0.0 + phase) * 0.55) + vec2<f32>(-0.1000, -0.1700);
        let d1 = sd_box(q1 - vec2<f32>(-0.1000, -0.2400), vec2<f32>(0.0250, 0.0700)) * scale_in;
        col = mix(col, vec3<f32>(0.5451, 0.2706, 0.0745) * sd_shade(d1, vec2<f32>(-0.4, 1.0), q1 - vec2<f32>(-0.1000, -0.2400)), sd_fill(d1));
        let q2 = rot2(q - vec2<f32>(0.1200, -0.1700), sin(t * speed * 7.0 + 3.1416 + phase) * 0.55) + vec2<f32>(0.1200, -0.1700);
        let d2 = sd_box(q2 - vec2<f32>(0.1200, -0.2400), vec2<f32>(0.0250, 0.0700)) * scale_in;
        col = mix(col, vec3<f32>(0.5451, 0.2706, 0.0745) * sd_shade(d2, vec2<f32>(-0.4, 1.0), q2 - vec2<f32>(0.1200, -0.2400)), sd_fill(d2));
        let q3 = rot2(q - vec2<f32>(-0.1700, -0.0800), sin(t * speed * 9.0 + phase) * 0.35) + vec2<f32>(-0.1700, -0.0800);
        let d3 = sd_segment(q3, vec2<f32>(-0.1700, -0.0800), vec2<f32>(-0.2700, 0.0200), 0.0150) * scale_in;
        col = mix(col, vec3<f32>(0.5500, 0.3300, 0.1500) * sd_shade(d3, vec2<f32>(-0.4, 1.0), q3 - vec2<f32>(0.0000, 0.0000)), sd_fill(d3));
        let q4 = q - vec2<f32>(0.0, abs(sin(t * speed * 7.0 + phase)) * 0.01);
        let d4 = sd_circle(q4 - vec2<f32>(0.2000, 0.0000), 0.0900) * scale_in;
        col = mix(col, vec3<f32>(0.7098, 0.3961, 0.1137) * sd_shade(d4, vec2<f32>(-0.4, 1.0), q4 - vec2<f32>(0.2000, 0.0000)), sd_fill(d4));
        let q5 = rot2(q - vec2<f32>(0.1500, 0.0600), sin(t * speed * 3.0 + phase + 0.0) * 0.12) + vec2<f32>(0.1500, 0.0600);
        let d5 = sd_triangle(q5, vec2<f32>(0.1500, 0.0600), vec2<f32>(0.2100, 0.0600), vec2<f32>(0.1600, 0.1500)) * scale_in;
        col = mix(col, vec3<f32>(0.4196, 0.2039, 0.0627) * sd_shade(d5, vec2<f32>(-0.4, 1.0), q5 - vec2<f32>(0.0000, 0.0000)), sd_fill(d5));
        let q6 = q;
        let d6 = sd_circle(q6 - vec2<f32>(0.2300, 0.0200), 0.0150) * scale_in;
        col = mix(col, vec3<f32>(0.0667, 0.0667, 0.0667) * sd_shade(d6, vec2<f32>(-0.4, 1.0), q6 - vec2<f32>(0.2300, 0.0200)), sd_fill(d6));
        let q7 = q;
        let d7 = sd_circle(q7 - vec2<f32>(0.2900, -0.0100), 0.0200) * scale_in;
        col = mix(col, vec3<f32>(0.0500, 0.0500, 0.0600) * sd_shade(d7, vec2<f32>(-0.4, 1.0), q7 - vec2<f32>(0.2900, -0.0100)), sd_fill(d7));
    }
    return vec4<f32>(col * color, 1.0);
}
