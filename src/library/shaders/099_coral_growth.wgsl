// Coral Growth: knob a "Density" 0.4, knob b "Branching" 0.3
fn cg99_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// Value noise and its gradient.
fn cg99_noised(p: vec2<f32>) -> vec3<f32> {
    let i = floor(p);
    let f = p - i;
    let sm = f * f * (3.0 - 2.0 * f);
    let du = 6.0 * f * (1.0 - f);
    let h00 = cg99_hash(i);
    let h10 = cg99_hash(i + vec2<f32>(1.0, 0.0));
    let h01 = cg99_hash(i + vec2<f32>(0.0, 1.0));
    let h11 = cg99_hash(i + vec2<f32>(1.0, 1.0));
    let k1 = h10 - h00;
    let k2 = h01 - h00;
    let k4 = h00 - h10 - h01 + h11;
    return vec3<f32>(h00 + k1 * sm.x + k2 * sm.y + k4 * sm.x * sm.y,
                     du * vec2<f32>(k1 + k4 * sm.y, k2 + k4 * sm.x));
}

fn cg99_fbm(p_in: vec2<f32>, gain: f32) -> vec3<f32> {
    let m = mat2x2<f32>(1.6, 1.2, -1.2, 1.6);
    var p = p_in;
    var jac = mat2x2<f32>(1.0, 0.0, 0.0, 1.0);
    var sum = vec3<f32>(0.0);
    var amp = 0.5;
    for (var i = 0; i < 4; i = i + 1) {
        let n = cg99_noised(p);
        sum = sum + amp * vec3<f32>(n.x, transpose(jac) * n.yz);
        amp = amp * gain;
        p = m * p + 1.3;
        jac = m * jac;
    }
    return sum;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let zoom = 1.6;
    let q = p * zoom + vec2<f32>(0.015 * t, 0.02 * t);
    let n = cg99_fbm(q, 0.3 + 0.35 * b);
    let freq = 3.0 + 9.0 * a;
    // Distance to the nearest contour, in picture units: walls of even width, like a maze.
    let level = n.x * freq - 0.12 * t;
    let grad = max(length(n.yz) * freq * zoom, 1.0e-3);
    let d = abs(fract(level) - 0.5) / grad;
    let half_width = 0.2 / (freq * zoom * 0.45);
    let aa = px * 1.5;
    let ridge = 1.0 - smoothstep(half_width - aa, half_width + aa, d);
    let profile = clamp(1.0 - d / half_width, 0.0, 1.0);
    let crest = hsv2rgb(vec3<f32>(fract(0.99 + 0.08 * n.x), 0.5 + 0.2 * profile, 0.35 + 0.65 * sqrt(profile)));
    // Each wall carries a fine furrow along its crest.
    let furrow = 1.0 - smoothstep(0.12 * half_width - aa, 0.12 * half_width + aa, d);
    let groove = mix(vec3<f32>(0.02, 0.08, 0.11), vec3<f32>(0.1, 0.04, 0.08), n.x);
    var rgb = mix(groove, crest * vec3<f32>(1.0, 0.72, 0.62), ridge);
    rgb = rgb * (1.0 - 0.45 * furrow);
    return vec4<f32>(rgb * color, 1.0);
}
