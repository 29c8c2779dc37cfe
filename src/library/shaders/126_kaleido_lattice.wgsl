// Kaleido Lattice: knob a "Segments" 0.4, knob b "Zoom" 0.4
fn kl126_mod(x: vec2<f32>, s: vec2<f32>) -> vec2<f32> {
    return x - s * floor(x / s);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 2.0 * (3.0 + floor(a * 5.0));
    let seg = TAU / n;
    let r = length(p);
    let ang = atan2(p.y, p.x) + 0.1 * t;
    // Mirror every wedge onto the first one.
    let af = abs(ang - seg * floor(ang / seg) - 0.5 * seg);
    let k = vec2<f32>(cos(af), sin(af)) * r;
    let zoom = 2.0 + 8.0 * b;
    let q = k * zoom + vec2<f32>(0.35 * t, 0.1 * sin(0.3 * t));
    let fw = length(fwidth(q)) * 0.7071;
    // Hexagonal lattice: the nearer of two offset rectangular grids.
    let s = vec2<f32>(1.0, 1.7320508);
    let g1 = kl126_mod(q, s) - 0.5 * s;
    let g2 = kl126_mod(q - 0.5 * s, s) - 0.5 * s;
    let gv = select(g2, g1, dot(g1, g1) < dot(g2, g2));
    let id = q - gv;
    let ag = abs(gv);
    let hexd = max(dot(ag, vec2<f32>(0.5, 0.8660254)), ag.x);
    let ring = 1.0 - smoothstep(0.03 - fw, 0.03 + fw, abs(hexd - 0.42));
    let pulse = 0.5 + 0.5 * sin(1.7 * t - length(id) * 0.9);
    let dot_r = 0.1 + 0.18 * pulse;
    let disc = 1.0 - smoothstep(dot_r - fw, dot_r + fw, length(gv));
    let petal = 1.0 - smoothstep(0.02 - fw, 0.02 + fw, abs(length(gv) - 0.3 + 0.05 * pulse));
    let hue = fract(0.5 + 0.08 * length(id) + 0.3 * r - 0.04 * t);
    let c1 = hsv2rgb(vec3<f32>(hue, 0.7, 1.0));
    let c2 = hsv2rgb(vec3<f32>(fract(hue + 0.4), 0.6, 1.0));
    var rgb = vec3<f32>(0.02, 0.02, 0.05) + c1 * 0.08 * (1.0 - hexd);
    rgb = mix(rgb, c2 * 0.9, petal);
    rgb = mix(rgb, c1 * (0.6 + 0.4 * pulse), disc);
    rgb = mix(rgb, vec3<f32>(1.0, 0.95, 0.85), ring * 0.9);
    rgb = rgb * (1.0 - 0.45 * smoothstep(0.3, 1.0, r)) + c2 * exp(-r * 8.0) * 0.25;
    return vec4<f32>(rgb * color, 1.0);
}
