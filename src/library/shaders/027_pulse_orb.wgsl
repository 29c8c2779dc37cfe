// Pulse Orb: knob a "Size" 0.4, knob b "Glow" 0.5
// A rippling ball of light that swells on every beat and throws off a shock ring; knob b sets the glow.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let ph = fract(beat);
    let pulse = pow(1.0 - ph, 3.0);
    let r = length(p);
    let ang = atan2(p.y, p.x);
    let big = (0.07 + 0.2 * a) * (1.0 + 0.22 * pulse);
    let edge = big * (1.0 + 0.035 * sin(ang * 6.0 + t * 2.0) + 0.025 * sin(ang * 11.0 - t * 3.0));
    let d = r - edge;
    let inside = 1.0 - smoothstep(-px, px, d);
    let k = clamp(r / edge, 0.0, 1.0);
    let nz = sqrt(max(1.0 - k * k, 0.0));
    let swirl = 0.5 + 0.5 * sin(ang * 3.0 + r / big * 9.0 - t * 4.0);
    let hue = fract(0.82 + 0.06 * sin(t * 0.3));
    var orb = mix(hsv2rgb(vec3<f32>(hue, 0.9, 1.0)), vec3<f32>(1.0, 0.95, 1.0), nz * nz * (0.6 + 0.4 * pulse));
    orb *= 0.7 + 0.3 * swirl * (1.0 - nz * 0.5);
    let rays = pow(max(0.0, 0.5 + 0.5 * sin(ang * 24.0 + 3.0 * sin(ang * 5.0 + t))), 4.0) * exp(-max(d, 0.0) * 12.0);
    let glow = (0.01 + 0.05 * b) / (max(d, 0.0) + 0.02) * (0.4 + 0.8 * pulse);
    let shock_r = edge + ph * (0.2 + 0.3 * a);
    let shock = exp(-abs(r - shock_r) * 120.0) * (1.0 - ph) * 0.8;
    let halo = hsv2rgb(vec3<f32>(hue + 0.05, 0.7, 1.0));
    var rgb = vec3<f32>(0.02, 0.0, 0.04);
    rgb += halo * (glow + rays * (0.2 + 0.6 * b) + shock) * (1.0 - inside);
    rgb = mix(rgb, orb, inside);
    return vec4<f32>(rgb * color, 1.0);
}
