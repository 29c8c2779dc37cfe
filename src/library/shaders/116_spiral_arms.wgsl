// Spiral Arms: knob a "Speed" 0.4, knob b "Arms" 0.4
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let r = max(length(p), 1.0e-3);
    let ang = atan2(p.y, p.x);
    let z = 0.3 / r;
    let travel = t * (0.4 + 2.6 * a);
    let arms = 2.0 + floor(b * 6.0);
    // Arms wound by depth, so they spiral away into the tunnel.
    let s = arms * ang / TAU + z * 0.9 - travel * 0.5 + 0.05 * t;
    let arm = 0.5 + 0.5 * cos(TAU * s);
    let fs = fwidth(z) * 0.9 * 2.0;
    let sharp = mix(pow(arm, 6.0), 0.2, smoothstep(0.2, 0.6, fs));
    let rings = 0.5 + 0.5 * cos(TAU * (z - travel));
    let ring_l = mix(pow(rings, 12.0), 0.1, smoothstep(0.1, 0.4, fwidth(z)));
    let fog = exp(-z * 0.12);
    let hue = fract(0.62 + 0.04 * min(z, 15.0) - 0.03 * travel);
    let tone = hsv2rgb(vec3<f32>(hue, 0.75, 1.0));
    let tone2 = hsv2rgb(vec3<f32>(fract(hue + 0.35), 0.6, 1.0));
    var rgb = tone * (sharp * 1.1 + 0.12 * arm) * fog;
    rgb = rgb + tone2 * ring_l * sharp * fog * 0.6;
    // A bright core far down the tunnel.
    rgb = rgb + mix(tone, vec3<f32>(1.0), 0.5) * exp(-r * 9.0) * 0.9;
    return vec4<f32>(rgb * color, 1.0);
}
