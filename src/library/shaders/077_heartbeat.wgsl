// Heartbeat: knob a "Gain" 0.5, knob b "Trail" 0.5
// A heart monitor: the trace sweeps across the grid with a spike on every beat, fading behind
// its bright head, and the heart in the corner throbs in time.
fn hb77_wave(phase: f32) -> f32 {
    // one heartbeat: P, Q, R, S and T waves, the R spike at phase 0
    let x = fract(phase + 0.3) - 0.3;
    let g = vec4<f32>(x + 0.17, x + 0.04, x, x - 0.04);
    let pw = 0.12 * exp(-g.x * g.x / 0.0012);
    let qw = -0.15 * exp(-g.y * g.y / 0.00015);
    let rw = 1.0 * exp(-g.z * g.z / 0.0003);
    let sw = -0.3 * exp(-g.w * g.w / 0.0002);
    let tw = 0.25 * exp(-(x - 0.25) * (x - 0.25) / 0.004);
    return pw + qw + rw + sw + tw;
}

fn hb77_heart(q: vec2<f32>) -> f32 {
    // tip at the origin, lobes near y = 1 (y up)
    let p = vec2<f32>(abs(q.x), q.y);
    if (p.y + p.x > 1.0) {
        return length(p - vec2<f32>(0.25, 0.75)) - 0.35355339;
    }
    let d1 = dot(p - vec2<f32>(0.0, 1.0), p - vec2<f32>(0.0, 1.0));
    let m = p - 0.5 * max(p.x + p.y, 0.0);
    return sqrt(min(d1, dot(m, m))) * sign(p.x - p.y);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let ph = fract(beat);
    let span = 1.9;
    let beats_across = 2.0;
    // the head sweeps across in two beats; behind it lies the trace of the last sweep
    let head = fract(beat / beats_across) * span - 0.5 * span;
    let back = fract((head - p.x) / span);
    let age = back * beats_across;
    let gain = 0.05 + 0.4 * a;
    let when = beat - age;
    let dx = 0.002;
    let y0 = -gain * hb77_wave(when);
    let slope = (-gain * hb77_wave(when + dx / span * beats_across) - y0) / dx;
    let dist = abs(p.y - y0) / sqrt(1.0 + slope * slope);
    let persistence = exp(-age * (2.6 - 2.4 * b));
    let erased = smoothstep(0.92, 0.97, back);
    let trace = (1.0 - smoothstep(0.003, 0.003 + 1.5 * px, dist)) * persistence * (1.0 - erased);
    let glow = exp(-dist * 30.0) * persistence * (1.0 - erased) * (0.2 + 0.6 * a);
    // a faint phosphor wash between the baseline and the trace
    let under = smoothstep(0.0, 2.0 * px, -p.y * sign(-y0)) * (1.0 - smoothstep(-px, px, abs(p.y) - abs(y0)));
    let wash = under * persistence * (1.0 - erased) * (0.05 + 0.2 * a);
    // grid
    let minor = abs(fract(p * 20.0 + 0.5) - 0.5) / 20.0;
    let major = abs(fract(p * 4.0 + 0.5) - 0.5) / 4.0;
    let gl = (1.0 - smoothstep(0.0, px, min(minor.x, minor.y))) * 0.5 + (1.0 - smoothstep(0.0, 1.5 * px, min(major.x, major.y)));
    var rgb = vec3<f32>(0.0, 0.03, 0.02) + vec3<f32>(0.0, 0.12, 0.07) * gl * 0.5;
    let green = vec3<f32>(0.3, 1.0, 0.5);
    rgb += green * (trace + glow + wash);
    let dot_d = length(p - vec2<f32>(head, -gain * hb77_wave(beat)));
    rgb += vec3<f32>(0.8, 1.0, 0.85) * exp(-dot_d * 80.0);
    // the throbbing heart
    let throb = pow(1.0 - ph, 4.0);
    let hs = 0.07 * (1.0 + 0.2 * throb);
    let hq = (p - vec2<f32>(0.72, -0.36)) / hs;
    let hd = hb77_heart(vec2<f32>(hq.x, -hq.y + 0.5)) * hs;
    rgb = mix(rgb, vec3<f32>(1.0, 0.15, 0.25) * (0.55 + 0.45 * throb), 1.0 - smoothstep(-px, px, hd));
    rgb += vec3<f32>(1.0, 0.2, 0.3) * exp(-max(hd, 0.0) * 40.0) * throb * 0.5;
    return vec4<f32>(rgb * color, 1.0);
}
