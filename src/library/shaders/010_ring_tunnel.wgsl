// Ring Tunnel: knob a "Speed" 0.4, knob b "Wobble" 0.4
// Coloured rings rush past along a winding tube; knob b bends the tube.

fn rt10_path(s: f32) -> vec2<f32> {
    return vec2<f32>(sin(s * 0.9) + 0.4 * sin(s * 2.3), cos(s * 0.7) + 0.3 * sin(s * 1.7));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let travel = t * (0.3 + 2.4 * a);
    let wob = 0.05 + 0.5 * b;
    // The tube sways as well as bending.
    let pw = rot2(p, b * 0.35 * sin(t * 0.6));
    // The centre of the ring at depth z drifts with the path (followed only a few rings deep,
    // so the far end stays put); two rounds settle the depth.
    var z = 1.0 / max(length(pw), 1.0e-3);
    var c = pw;
    for (var i = 0; i < 2; i++) {
        let zc = 6.0 * (1.0 - exp(-z / 6.0));
        let off = wob * (rt10_path(travel * 0.35 + zc * 0.35) - rt10_path(travel * 0.35)) * 0.14 * (1.0 - exp(-z * 0.3));
        c = pw - off;
        z = 1.0 / max(length(c), 1.0e-3);
    }
    let r = max(length(c), 1.0e-3);
    let zr = z + travel;
    let dz = z / r * px;
    let far = (1.0 - smoothstep(0.05, 0.2, dz)) * smoothstep(0.02, 0.1, r);

    let idx = floor(zr);
    let e = abs(fract(zr) - 0.5);
    let band = 1.0 - smoothstep(0.11 - dz, 0.11 + dz, e);
    // Dashes around each ring, every ring turning its own way.
    let spin = (hash(vec2<f32>(idx, 1.0)) - 0.5) * 2.0 * t;
    let n = 8.0 + 4.0 * floor(hash(vec2<f32>(idx, 2.0)) * 3.0);
    let ang = atan2(c.y, c.x) / TAU * n + spin;
    let dash_w = n / TAU * px / r;
    let dash = smoothstep(0.12 - dash_w, 0.12 + dash_w, abs(fract(ang) - 0.5));
    let edge = 1.0 - smoothstep(0.02, 0.02 + 2.0 * dz, abs(e - 0.11));

    let hue = fract(idx * 0.137 + 0.55);
    let ring_col = hsv2rgb(vec3<f32>(hue, 0.75, 1.0));
    let fog = exp(-z * 0.12);
    let wall = 0.1 + 0.08 * (1.0 - smoothstep(0.0, 2.0 * dash_w, abs(fract(ang * 0.5) - 0.5) - 0.02));
    var rgb = ring_col * band * mix(0.35, 1.0, dash) * far + hsv2rgb(vec3<f32>(0.65, 0.6, 1.0)) * wall * (1.0 - band) * far;
    rgb += vec3<f32>(1.0) * edge * 0.6 * far;
    // In the distance the rings blur into one even colour.
    let haze = hsv2rgb(vec3<f32>(fract(0.6 + 0.03 * t), 0.5, 1.0));
    rgb = rgb * fog + haze * (1.0 - far) * 0.3 * fog;
    rgb += hsv2rgb(vec3<f32>(hue + 0.3, 0.4, 1.0)) * (0.01 / (r + 0.015) + 0.5 * exp(-r * 25.0));
    return vec4<f32>(rgb * color, 1.0);
}
