// Square Warp: knob a "Speed" 0.4, knob b "Twist" 0.5
// A chequered square corridor that twists into the distance; knob b winds it tighter.

// A half-duty square wave of x with edges softened over w.
fn sw11_square(x: f32, w: f32) -> f32 {
    return smoothstep(0.25 - w, 0.25 + w, abs(fract(x) - 0.5));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let r0 = max(length(p), 1.0e-3);
    let twist = 0.1 + 1.6 * b;
    let q = rot2(p, twist * 0.3 / (r0 + 0.05) + 0.2 * t + 0.5 * sin(0.4 * t));
    let r = max(max(abs(q.x), abs(q.y)), 1.0e-3);
    let z = 0.55 / r + t * (0.3 + 2.2 * a);
    let dz = fwidth(z);

    // Position around the square, 0..8, continuous except at one corner where the pattern wraps.
    var v: f32;
    if (abs(q.x) >= abs(q.y)) {
        v = select(4.0 - q.y / r, q.y / r, q.x > 0.0);
    } else {
        v = select(6.0 + q.x / r, 2.0 - q.x / r, q.y > 0.0);
    }
    let dv = px / r * (1.0 + twist * 0.3 / (r0 + 0.05));

    let sz = sw11_square(z, dz);
    let sv = sw11_square(v, dv);
    let checker = sz + sv - 2.0 * sz * sv;
    let frame_d = abs(fract(z + 0.5) - 0.5);
    let frame = 1.0 - smoothstep(0.03 - dz, 0.03 + dz, frame_d);
    let far = 1.0 - smoothstep(0.15, 0.4, dz);

    let band = floor(z * 0.25);
    let col_a = hsv2rgb(vec3<f32>(fract(0.62 + 0.11 * band), 0.7, 0.9));
    let col_b = hsv2rgb(vec3<f32>(fract(0.95 + 0.11 * band), 0.6, 0.35));
    let fog = smoothstep(0.0, 0.35, r);
    var rgb = mix(col_b, col_a, mix(0.5, checker, far));
    rgb += vec3<f32>(1.0, 0.9, 0.8) * frame * far * 0.8;
    rgb *= fog;
    rgb += col_a * 0.01 / (r + 0.02);
    return vec4<f32>(rgb * color, 1.0);
}
