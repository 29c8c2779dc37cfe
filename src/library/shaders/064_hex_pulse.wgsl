// Hex Pulse: knob a "Scale" 0.4, knob b "Wave" 0.5
// A honeycomb of neon tiles that swell and shrink as rings of energy spread out from the
// centre.
fn hp64_hex(p: vec2<f32>, r: f32) -> f32 {
    // pointy-top hexagon of inner radius r
    let k = vec3<f32>(-0.866025404, 0.5, 0.577350269);
    var q = abs(p.yx);
    q -= 2.0 * min(dot(k.xy, q), 0.0) * k.xy;
    q -= vec2<f32>(clamp(q.x, -k.z * r, k.z * r), r);
    return length(q) * sign(q.y);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let scale = 5.0 + 14.0 * a;
    let q = p * scale;
    let lattice = vec2<f32>(1.0, 1.7320508);
    let half = lattice * 0.5;
    let g1 = q - lattice * floor(q / lattice) - half;
    let g2 = (q - half) - lattice * floor((q - half) / lattice) - half;
    let g = select(g2, g1, dot(g1, g1) < dot(g2, g2));
    let id = q - g;
    let dist = length(id) / scale;
    let wave = sin(dist * 14.0 - 3.0 * t);
    let pulse = 0.5 + 0.5 * wave;
    let size = 0.46 - (0.05 + 0.3 * b) * pulse;
    let d = hp64_hex(g, size);
    let w = px * scale;
    let tile = 1.0 - smoothstep(-w, w, d);
    let rim = 1.0 - smoothstep(0.0, 0.03 + w, abs(d + 0.02));
    let hue = fract(0.5 + 0.25 * dist - 0.05 * t + 0.1 * pulse);
    let lit = 0.2 + 0.8 * pulse * pulse;
    var rgb = vec3<f32>(0.01, 0.01, 0.03) + hsv2rgb(vec3<f32>(hue, 0.8, 0.35)) * exp(-max(d, 0.0) * 12.0) * lit * 0.4;
    rgb = mix(rgb, hsv2rgb(vec3<f32>(hue, 0.7, 0.25 + 0.55 * lit)), tile);
    rgb += hsv2rgb(vec3<f32>(hue, 0.4, 1.0)) * rim * (0.3 + 0.7 * lit);
    return vec4<f32>(rgb * color, 1.0);
}
