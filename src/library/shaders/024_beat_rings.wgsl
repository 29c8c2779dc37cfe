// Beat Rings: knob a "Spread" 0.6, knob b "Size" 0.5
// Every beat sends a coloured ring out from the centre; knob a sets how far they travel, b how thick.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let ph = fract(beat);
    let bi = floor(beat);
    let kick = pow(1.0 - ph, 4.0);
    let r = length(p);
    let ang = atan2(p.y, p.x);
    var rgb = vec3<f32>(0.02, 0.0, 0.04) + vec3<f32>(0.12, 0.05, 0.15) * kick * (1.0 - smoothstep(0.0, 0.8, r));
    for (var k = 0; k < 6; k++) {
        let age = ph + f32(k);
        let rad = age * (0.04 + 0.22 * a) * (1.0 + 0.02 * sin(ang * 3.0 + t * 1.5 + f32(k)));
        let width = (0.003 + 0.03 * b) * (1.0 + 0.25 * age);
        let d = abs(r - rad) - width;
        let ring = 1.0 - smoothstep(-px, px, d);
        let glow = exp(-max(d, 0.0) * 35.0) * 0.45;
        let fade = exp(-age * 0.55);
        let hue = fract((bi - f32(k)) * 0.17 + 0.05 * t);
        rgb += hsv2rgb(vec3<f32>(hue, 0.8, 1.0)) * (ring + glow) * fade;
    }
    let core = sd_circle(p, 0.02 + (0.02 + 0.06 * b) * kick);
    rgb += vec3<f32>(1.0, 0.9, 1.0) * (1.0 - smoothstep(-px, px, core));
    rgb += vec3<f32>(1.0, 0.6, 1.0) * exp(-max(core, 0.0) * 25.0) * 0.5 * kick;
    return vec4<f32>(rgb * color, 1.0);
}
