// Radar: knob a "Sweep" 0.4, knob b "Afterglow" 0.5
// A phosphor radar scope: a rotating beam lights contacts that fade behind it; knob b sets how long the phosphor glows.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let green = vec3<f32>(0.25, 1.0, 0.45);
    let big = 0.46;
    let r = length(p);
    let ang = atan2(p.y, p.x);
    let sweep = t * (0.4 + 3.0 * a);
    let dir = vec2<f32>(cos(sweep), sin(sweep));
    let behind = fract((sweep - ang) / TAU);
    let inside = 1.0 - smoothstep(big - px, big + px, r);

    let ring_d = abs(fract(r / (big * 0.25) + 0.5) - 0.5) * big * 0.25;
    let rings = 1.0 - smoothstep(0.0, 1.5 * px, ring_d - 0.5 * px);
    let cross = 1.0 - smoothstep(0.0, 1.5 * px, min(abs(p.x), abs(p.y)) - 0.5 * px);
    let rim = 1.0 - smoothstep(0.0, 1.5 * px, abs(r - big) - px);
    let beam = 1.0 - smoothstep(0.0, 2.0 * px, sd_segment(p, vec2<f32>(0.0), dir * big, 0.5 * px));
    let persist = mix(16.0, 2.0, b);
    let trail = exp(-behind * persist) * inside;

    // Contacts spread by the golden angle, the whole field drifting slowly.
    let drift = 0.03 * t;
    let pd = rot2(p, -drift);
    let turn = vec2<f32>(-0.7373688, 0.6754903);
    var v = vec2<f32>(1.0, 0.0);
    var blips = 0.0;
    for (var i = 0; i < 14; i++) {
        let fi = f32(i);
        if (fi >= 6.0 + 8.0 * b) {
            break;
        }
        v = vec2<f32>(v.x * turn.x - v.y * turn.y, v.x * turn.y + v.y * turn.x);
        let rr = big * (0.15 + 0.8 * fract(fi * 0.618034 + 0.3));
        let aa = (fi + 1.0) * 2.3999632 + drift;
        let bp = rr * v;
        let d = length(pd - bp);
        let since = fract((sweep - aa) / TAU);
        let shown = clamp(6.0 + 8.0 * b - fi, 0.0, 1.0);
        let dot_ = 1.0 - smoothstep(0.006, 0.006 + 2.0 * px, d);
        let halo = exp(-d * 90.0) * 0.6;
        blips += (dot_ + halo) * exp(-since * persist * 0.5) * shown;
    }

    var rgb = vec3<f32>(0.0, 0.035, 0.015) * inside;
    rgb += green * (rings * 0.25 + cross * 0.2) * inside;
    rgb += green * rim * 0.7;
    rgb += green * trail * 0.45;
    rgb += mix(green, vec3<f32>(1.0), 0.5) * beam * inside;
    rgb += mix(green, vec3<f32>(1.0), 0.3) * blips * inside;
    rgb += green * 0.03 * (1.0 - inside) * (1.0 - smoothstep(big, big + 0.2, r));
    return vec4<f32>(rgb * color, 1.0);
}
