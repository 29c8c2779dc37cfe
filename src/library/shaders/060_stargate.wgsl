// Stargate: knob a "Warp" 0.4, knob b "Bands" 0.5
// A slit-scan corridor: two walls of streaming coloured light rush past on either side toward a
// bright vanishing line.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let ax = max(abs(p.x), 1.0e-3);
    let z = 0.12 / ax;
    let s = z + t * (0.6 + 5.0 * a);
    let v = p.y * z;
    let rays = v * 30.0;
    // fade the fine rays out where they get thinner than a pixel
    let fr = fwidth(rays) + 0.1 * fwidth(s);
    let detail = 1.0 - smoothstep(0.3, 1.0, fr);
    let side = select(0.0, 0.5, p.x < 0.0);
    let ray = floor(rays);
    let fray = fract(rays);
    let h = hash(vec2<f32>(ray, side * 4.0 + 1.0));
    let segments = 0.5 + 0.5 * sin(s * (1.5 + 3.0 * h) + h * 40.0);
    let thin = smoothstep(0.0, 0.25, fray) * (1.0 - smoothstep(0.55, 0.95, fray));
    let streak = mix(0.45, (0.25 + 0.75 * segments * segments) * (0.4 + 0.6 * thin) * (0.5 + h), detail);
    let bands = 2.0 + 10.0 * b;
    let band = floor(v * bands * 0.25 + 0.5 * sin(0.3 * s));
    let hue = fract(side + 0.13 * band + 0.06 * s + 0.12 * h);
    var rgb = hsv2rgb(vec3<f32>(hue, 0.75, 1.0)) * streak;
    // light grows toward the vanishing line, the walls darken toward the viewer
    let near = smoothstep(0.0, 0.9, ax);
    rgb *= mix(1.2, 0.2, near);
    rgb += vec3<f32>(1.0, 0.95, 0.9) * exp(-ax * 70.0);
    rgb *= 1.0 - 0.6 * smoothstep(0.35, 0.5, abs(p.y));
    return vec4<f32>(rgb * color, 1.0);
}
