// Kick Burst: knob a "Rays" 0.4, knob b "Decay" 0.4
fn kb100_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let ph = fract(beat);
    let kick = floor(beat);
    let env = pow(1.0 - ph, mix(9.0, 1.5, b));
    let r = length(p);
    let ang = atan2(p.y, p.x);
    let n = 8.0 + floor(a * 24.0);
    let spin = kb100_hash(vec2<f32>(kick, 0.37)) * TAU + 0.15 * t;
    let x = fract((ang + spin) / TAU) * n;
    let cell = floor(x);
    let fx = x - cell - 0.5;
    let len = 0.35 + 0.8 * kb100_hash(vec2<f32>(cell, kick));
    let front = len * (0.2 + 1.0 * sqrt(ph));
    let taper = clamp(1.0 - r / max(front, 1.0e-3), 0.0, 1.0);
    let hw = (0.08 + 0.3 * env) * taper;
    let aw = px * n / (TAU * max(r, 1.0e-3));
    let ray = (1.0 - smoothstep(hw - aw, hw + aw, abs(fx))) * smoothstep(0.02, 0.08, r);
    let hue = fract(kb100_hash(vec2<f32>(kick, 5.1)) + 0.04 * cell / n * 6.0);
    let tone = hsv2rgb(vec3<f32>(hue, 0.75, 1.0));
    var rgb = tone * ray * (0.12 + 1.2 * env);
    let core = exp(-r * r / (0.004 + 0.05 * env)) * (0.3 + 1.5 * env);
    rgb = rgb + mix(tone, vec3<f32>(1.0), 0.6) * core;
    let shock_r = 0.1 + 1.1 * sqrt(ph);
    let ring = exp(-abs(r - shock_r) / (0.006 + 0.02 * env)) * env;
    rgb = rgb + hsv2rgb(vec3<f32>(fract(hue + 0.5), 0.5, 1.0)) * ring;
    rgb = rgb + tone * 0.05 * exp(-r * 2.0);
    return vec4<f32>(rgb * color, 1.0);
}
