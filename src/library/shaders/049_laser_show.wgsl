// Laser Show: knob a "Beams" 0.4, knob b "Sweep" 0.5
// Two fans of laser beams rise from the bottom corners through haze, swing across each other and
// flare on every beat.
fn ls49_fan(p: vec2<f32>, origin: vec2<f32>, first: vec2<f32>, step: vec2<f32>, n: f32, px: f32, hue0: f32) -> vec3<f32> {
    let v = p - origin;
    var dir = first;
    var sum = vec3<f32>(0.0);
    for (var i = 0; i < 12; i++) {
        let k = f32(i);
        if (k >= n) {
            break;
        }
        let along = dot(v, dir);
        let across = abs(v.x * dir.y - v.y * dir.x);
        let w = max(0.0025 + 0.003 * max(along, 0.0), px);
        let core = 1.0 - smoothstep(0.3 * w, 1.5 * w, across);
        let haze = exp(-across * 22.0) * 0.35;
        let fade = select(0.0, exp(-0.9 * along), along > 0.0);
        let hue = hue0 + 0.13 * floor(k * 0.5);
        sum += hsv2rgb(vec3<f32>(hue, 0.85 - 0.5 * core, 1.0)) * (core + haze) * fade;
        // next beam: rotate by the fan's step
        dir = vec2<f32>(dir.x * step.x - dir.y * step.y, dir.x * step.y + dir.y * step.x);
    }
    return sum;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let ph = fract(beat);
    let kick = pow(1.0 - ph, 3.0);
    let n = 3.0 + floor(a * 9.99);
    let spread = (0.5 + 0.35 * sin(0.7 * t)) * (1.0 + 0.25 * kick);
    let swing = (0.1 + 0.7 * b) * sin(1.1 * t);
    let step_angle = spread / max(n - 1.0, 1.0);
    let step = vec2<f32>(cos(step_angle), sin(step_angle));
    // beams point up (negative y); the left fan leans right, across the other
    let lead = 0.3 + swing - 0.5 * spread;
    let first = vec2<f32>(sin(lead), -cos(lead));
    let origin = vec2<f32>(-0.55, 0.48);
    let hue0 = 0.33 + 0.05 * floor(beat);
    var rgb = ls49_fan(p, origin, first, step, n, px, hue0);
    // the right fan is the mirror image
    rgb += ls49_fan(vec2<f32>(-p.x, p.y), origin, first, step, n, px, hue0 + 0.5);
    let level = 0.35 + 0.65 * kick;
    let floor_glow = exp(-(0.5 - p.y) * 6.0) * 0.08;
    let smoke = 0.03 + 0.02 * sin(p.x * 5.0 + t) * sin(p.y * 7.0 - 0.6 * t);
    rgb = rgb * level + vec3<f32>(0.25, 0.1, 0.4) * (floor_glow + smoke);
    return vec4<f32>(rgb * color, 1.0);
}
