// Scene: Robo (12 parts, stage background, moonwalk motion)
fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let p = vec2<f32>(p_in.x, -p_in.y); // scene space: y up, ground at -0.3
    let speed = 0.4 + a * 1.6;
    let size = 0.5 + b * 1.0;
    let kick = pow(1.0 - fract(beat), 3.0);
    let origin = vec2<f32>(1.2 - fract(t * speed * 0.08 + 0.0) * 2.4, abs(sin(t * speed * 5.0)) * 0.01);
    let origin_x = origin.x;
    var col = vec3<f32>(0.03, 0.02, 0.05);
    let beam = smoothstep(0.35, 0.0, abs(p.x - origin_x * 0.8) - (0.45 - p.y) * 0.25) * smoothstep(-0.3, 0.45, p.y);
    col += vec3<f32>(0.9, 0.85, 0.7) * beam * 0.35;
    col = mix(col, vec3<f32>(0.12, 0.1, 0.14) + vec3<f32>(0.9, 0.85, 0.7) * beam * 0.3, step(p.y, -0.3));
    {
        let phase = 0.0;
        let fscale = size;
        let origin_c = origin;
        let qf = (p - origin_c) / fscale;
        let q = rot2(qf, -0.06);
        let scale_in = fscale;
        let shadow = sd_fill(sd_ellipse(p - vec2<f32>(origin_c.x, -0.31), vec2<f32>(0.25, 0.03) * size)) * 0.5;
        col = mix(col, col * 0.4, shadow);
        let q0 = q - vec2<f32>(sin(t * speed * 5.0 + 0.0 + phase) * 0.08, max(0.0, -sin(t * speed * 5.0 + 0.0 + phase)) * 0.015);
        let d0 = sd_box(q0 - vec2<f32>(-0.0500, -0.2200), vec2<f32>(0.0200, 0.0800)) * scale_in;
        col = mix(col, vec3<f32>(0.6500, 0.6500, 0.6800) * sd_shade(d0, vec2<f32>(-0.4, 1.0), q0 - vec2<f32>(-0.0500, -0.2200)), sd_fill(d0));
        let q1 = q - vec2<f32>(sin(t * speed * 5.0 + 3.1416 + phase) * 0.08, max(0.0, -sin(t * speed * 5.0 + 3.1416 + phase)) * 0.015);
        let d1 = sd_box(q1 - vec2<f32>(0.0500, -0.2200), vec2<f32>(0.0200, 0.0800)) * scale_in;
        col = mix(col, vec3<f32>(0.6500, 0.6500, 0.6800) * sd_shade(d1, vec2<f32>(-0.4, 1.0), q1 - vec2<f32>(0.0500, -0.2200)), sd_fill(d1));
        let q2 = q;
        let d2 = sd_box(q2 - vec2<f32>(0.0000, -0.0500), vec2<f32>(0.1000, 0.1000)) * scale_in;
        col = mix(col, vec3<f32>(0.6000, 0.6667, 0.7333) * sd_shade(d2, vec2<f32>(-0.4, 1.0), q2 - vec2<f32>(0.0000, -0.0500)), sd_fill(d2));
        let q3 = rot2(q - vec2<f32>(-0.1300, 0.0300), sin(t * speed * 5.0 + 0.0 + phase) * 0.2) + vec2<f32>(-0.1300, 0.0300);
        let d3 = sd_box(q3 - vec2<f32>(-0.1300, -0.0500), vec2<f32>(0.0200, 0.0800)) * scale_in;
        col = mix(col, vec3<f32>(0.6500, 0.6500, 0.6800) * sd_shade(d3, vec2<f32>(-0.4, 1.0), q3 - vec2<f32>(-0.1300, -0.0500)), sd_fill(d3));
        let q4 = rot2(q - vec2<f32>(0.1300, 0.0300), sin(t * speed * 5.0 + 3.1416 + phase) * 0.2) + vec2<f32>(0.1300, 0.0300);
        let d4 = sd_box(q4 - vec2<f32>(0.1300, -0.0500), vec2<f32>(0.0200, 0.0800)) * scale_in;
        col = mix(col, vec3<f32>(0.6500, 0.6500, 0.6800) * sd_shade(d4, vec2<f32>(-0.4, 1.0), q4 - vec2<f32>(0.1300, -0.0500)), sd_fill(d4));
        let q5 = rot2(q - vec2<f32>(0.1000, 0.0000), sin(t * speed * 10.0 + phase) * 0.5 * select(1.0, -1.0, 0 % 2 == 1)) + vec2<f32>(0.1000, 0.0000);
        let d5 = sd_segment(q5, vec2<f32>(0.1000, 0.0000), vec2<f32>(0.3000, 0.1000), 0.0100) * scale_in;
        col = mix(col, vec3<f32>(0.2000, 0.8500, 0.9000) * sd_shade(d5, vec2<f32>(-0.4, 1.0), q5 - vec2<f32>(0.0000, 0.0000)), sd_fill(d5));
        let q6 = rot2(q - vec2<f32>(-0.1000, 0.0000), sin(t * speed * 10.0 + phase) * 0.5 * select(1.0, -1.0, 1 % 2 == 1)) + vec2<f32>(-0.1000, 0.0000);
        let d6 = sd_segment(q6, vec2<f32>(-0.1000, 0.0000), vec2<f32>(-0.3000, 0.1000), 0.0100) * scale_in;
        col = mix(col, vec3<f32>(0.2000, 0.8500, 0.9000) * sd_shade(d6, vec2<f32>(-0.4, 1.0), q6 - vec2<f32>(0.0000, 0.0000)), sd_fill(d6));
        let q7 = q - vec2<f32>(0.0, abs(sin(t * speed * 5.0 + phase)) * 0.015);
        let d7 = sd_circle(q7 - vec2<f32>(0.0000, 0.1200), 0.0700) * scale_in;
        col = mix(col, vec3<f32>(0.8000, 0.8667, 0.9333) * sd_shade(d7, vec2<f32>(-0.4, 1.0), q7 - vec2<f32>(0.0000, 0.1200)), sd_fill(d7));
        let q8 = rot2(q - vec2<f32>(-0.0700, 0.1400), sin(t * speed * 3.0 + phase + 0.0) * 0.12) + vec2<f32>(-0.0700, 0.1400);
        let d8 = sd_triangle(q8, vec2<f32>(-0.0700, 0.1400), vec2<f32>(-0.0400, 0.2000), vec2<f32>(-0.1000, 0.1400)) * scale_in;
        col = mix(col, vec3<f32>(1.0000, 0.8500, 0.2000) * sd_shade(d8, vec2<f32>(-0.4, 1.0), q8 - vec2<f32>(0.0000, 0.0000)), sd_fill(d8));
        let q9 = rot2(q - vec2<f32>(0.0700, 0.1400), sin(t * speed * 3.0 + phase + 1.0) * 0.12) + vec2<f32>(0.0700, 0.1400);
        let d9 = sd_triangle(q9, vec2<f32>(0.0700, 0.1400), vec2<f32>(0.0400, 0.2000), vec2<f32>(0.1000, 0.1400)) * scale_in;
        col = mix(col, vec3<f32>(1.0000, 0.8500, 0.2000) * sd_shade(d9, vec2<f32>(-0.4, 1.0), q9 - vec2<f32>(0.0000, 0.0000)), sd_fill(d9));
        let q10 = rot2(q - vec2<f32>(0.0000, 0.2000), sin(t * speed * 3.0 + phase + 2.0) * 0.12) + vec2<f32>(0.0000, 0.2000);
        let d10 = sd_circle(q10 - vec2<f32>(0.0000, 0.2000), 0.0200) * scale_in;
        col = mix(col, vec3<f32>(0.9000, 0.1200, 0.1200) * sd_shade(d10, vec2<f32>(-0.4, 1.0), q10 - vec2<f32>(0.0000, 0.2000)), sd_fill(d10));
        let q11 = q;
        let d11 = sd_circle(q11 - vec2<f32>(0.0300, 0.1300), 0.0120) * scale_in;
        col = mix(col, vec3<f32>(0.0000, 0.0000, 0.0000) * sd_shade(d11, vec2<f32>(-0.4, 1.0), q11 - vec2<f32>(0.0300, 0.1300)), sd_fill(d11));
    }
    return vec4<f32>(col * color, 1.0);
}
