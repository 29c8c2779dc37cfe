// Oscilloscope: knob a "Frequency" 0.4, knob b "Amplitude" 0.5
// A green phosphor trace on a scope graticule that kicks on every beat; knob a sets the wave, b its size.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let green = vec3<f32>(0.3, 1.0, 0.5);
    let kick = pow(1.0 - fract(beat), 2.0);
    // Graticule: major divisions with fine ticks on the centre lines.
    let div = 0.1;
    let g = abs(fract(p / div + 0.5) - 0.5) * div;
    let grid = 1.0 - smoothstep(0.0, 1.5 * px, min(g.x, g.y) - 0.4 * px);
    let tg = abs(fract(p / (div * 0.2) + 0.5) - 0.5) * div * 0.2;
    let ticks = (1.0 - smoothstep(0.0, 1.5 * px, tg.x - 0.4 * px)) * step(abs(p.y), 0.012)
        + (1.0 - smoothstep(0.0, 1.5 * px, tg.y - 0.4 * px)) * step(abs(p.x), 0.012);

    let k1 = TAU * (0.6 + 4.0 * a);
    let k2 = k1 * 2.7;
    let amp = (0.05 + 0.3 * b) * (0.55 + 0.45 * kick);
    let f = amp * (0.65 * sin(k1 * p.x + 3.0 * t) + 0.35 * kick * sin(k2 * p.x - 5.0 * t));
    let df = amp * (0.65 * k1 * cos(k1 * p.x + 3.0 * t) + 0.35 * kick * k2 * cos(k2 * p.x - 5.0 * t));
    let d = abs(p.y - f) / sqrt(1.0 + df * df);
    let core = 1.0 - smoothstep(0.0015, 0.0015 + 1.5 * px, d);
    let glow = exp(-d * 70.0) * 0.5 + exp(-d * 12.0) * 0.12;

    var rgb = vec3<f32>(0.0, 0.04, 0.02);
    rgb += green * (grid * 0.16 + ticks * 0.25);
    rgb += green * glow * (0.8 + 0.4 * kick);
    rgb += mix(green, vec3<f32>(1.0), 0.6) * core;
    // The tube is darker towards its rounded corners.
    let frame = sd_box(p, vec2<f32>(0.8, 0.44)) - 0.04;
    rgb *= 1.0 - smoothstep(-0.15, 0.02, frame) * 0.7;
    rgb *= 1.0 - smoothstep(-px, px, frame);
    return vec4<f32>(rgb * color, 1.0);
}
