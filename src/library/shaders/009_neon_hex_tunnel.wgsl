// Neon Hex Tunnel: knob a "Speed" 0.5, knob b "Hue" 0.0
// Flying down a hexagonal tube of neon rings; knob b turns the hues and adds wall segments.

// Radius of a flat-topped hexagon through q.
fn nht9_hex_radius(q: vec2<f32>) -> f32 {
    let k = abs(q);
    return max(k.x * 0.8660254 + k.y * 0.5, k.y);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let q = rot2(p, 0.12 * t + 0.25 * sin(0.3 * t));
    let r = max(nht9_hex_radius(q), 1.0e-4);
    let speed = 0.4 + 2.6 * a;
    let z = 0.6 / r + t * speed;
    // Depth per pixel: rings thin out and blur together in the distance.
    let dz = 0.6 / (r * r) * px;
    let far = 1.0 - smoothstep(0.12, 0.4, dz);

    let segs = 6.0 * (1.0 + floor(b * 3.99));
    let rq = max(length(q), 1.0e-4);
    let s = atan2(q.y, q.x) / TAU * segs;
    let ds = segs / TAU * px / rq;

    let ring_d = abs(fract(z + 0.5) - 0.5);
    let spoke_d = abs(fract(s + 0.5) - 0.5);
    let ring = 1.0 - smoothstep(0.035 - dz, 0.035 + dz, ring_d);
    let spoke = 1.0 - smoothstep(0.015 - ds, 0.015 + ds, spoke_d);
    let ring_glow = exp(-ring_d * 9.0);

    let depth_index = floor(z + 0.5);
    let ring_col = hsv2rgb(vec3<f32>(fract(b + 0.83 + 0.04 * depth_index), 0.85, 1.0));
    let spoke_col = hsv2rgb(vec3<f32>(fract(b + 0.52), 0.8, 1.0));

    // A few wall panels light up and fade.
    let cell = vec2<f32>(floor(z), floor(s));
    let lit = step(0.86, hash(cell)) * (0.5 + 0.5 * sin(3.0 * t + 20.0 * hash(cell + 3.1)));
    let panel_col = hsv2rgb(vec3<f32>(fract(b + 0.68 + 0.2 * hash(cell + 7.7)), 0.7, 1.0));

    let fog = smoothstep(0.0, 0.3, r);
    var rgb = ring_col * (ring * far * 1.3 + ring_glow * 0.35 * fog);
    rgb += spoke_col * spoke * far * 0.7 * fog;
    rgb += panel_col * lit * 0.22 * fog * far;
    rgb += vec3<f32>(0.6) * ring * far * fog;
    // Light at the end of the tunnel.
    rgb += mix(ring_col, vec3<f32>(1.0), 0.5) * 0.012 / (r + 0.02);
    return vec4<f32>(rgb * color, 1.0);
}
