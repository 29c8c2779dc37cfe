// Truchet Pipes: knob a "Scale" 0.4, knob b "Flow" 0.5
// Shaded chrome pipes winding over random tiles, with pulses of light flowing through them.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let n = 3.0 + 10.0 * a;
    let q = p * n + vec2<f32>(0.1 * t, 0.05 * t);
    let cell = floor(q);
    var f = fract(q) - 0.5;
    let flip = hash(cell) > 0.5;
    f.x = select(f.x, -f.x, flip);
    // The two quarter arcs of the tile, around opposite corners.
    let r1 = f - vec2<f32>(0.5, 0.5);
    let r2 = f + vec2<f32>(0.5, 0.5);
    let d1 = length(r1) - 0.5;
    let d2 = length(r2) - 0.5;
    let first = abs(d1) < abs(d2);
    let d = select(d2, d1, first);
    let rel = select(r2, -r1, first);
    // 0..1 along the arc; the direction alternates like a chessboard so flow joins up.
    let s = atan2(rel.y, rel.x) / 1.5707963;
    let parity = fract((cell.x + cell.y) * 0.5) * 2.0;
    let dir = select(1.0, -1.0, parity > 0.5);
    let pw = 0.17;
    let pc = px * n;
    let k = clamp(abs(d) / pw, 0.0, 1.0);
    let body = 1.0 - smoothstep(pw - pc, pw + pc, abs(d));
    let nz = sqrt(1.0 - k * k);
    let hue = fract(0.55 + 0.1 * sin(0.2 * t + cell.x * 0.3));
    var pipe = hsv2rgb(vec3<f32>(hue, 0.35, 0.25 + 0.6 * nz));
    pipe += vec3<f32>(1.0) * pow(nz, 24.0) * 0.5;
    let packet = pow(max(0.0, 0.5 + 0.5 * sin((dir * s * 2.0 - t * (0.5 + 3.0 * b)) * PI)), 10.0);
    pipe += hsv2rgb(vec3<f32>(hue + 0.45, 0.8, 1.0)) * packet * nz * (0.2 + 1.2 * b);
    let shadow = sd_shadow(abs(d) - pw, 0.12);
    let floor_c = vec3<f32>(0.05, 0.05, 0.08) * (1.0 - 0.7 * shadow);
    let rgb = mix(floor_c, pipe, body);
    return vec4<f32>(rgb * color, 1.0);
}
