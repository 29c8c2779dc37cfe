// Kick Bars: knob a "Bars" 0.4, knob b "Punch" 0.6
// A stack of horizontal bars shoots out from the centre line on every kick, the hit rippling
// from the middle rows to the outer ones; the bass band pushes them further.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let n = 6.0 + floor(a * 24.0);
    let row_h = 1.0 / n;
    let y = (p.y + 0.5) * n;
    let row = floor(y);
    let mid = (n - 1.0) * 0.5;
    let from_mid = abs(row - mid) / max(mid, 1.0);
    // the hit reaches the outer rows a little later
    let local_beat = beat - 0.12 * from_mid;
    let ph = fract(local_beat);
    let kick = pow(1.0 - ph, 3.0);
    let base = 0.55 + 0.45 * hash(vec2<f32>(row, floor(local_beat)));
    let idle = 0.04 * sin(3.0 * t + row * 1.7);
    let reach = base * (0.12 + (0.3 + 1.1 * b) * kick) + idle + 0.35 * audio_bass();
    let half_len = clamp(reach, 0.02, 1.0) * 0.9;
    let ly = (fract(y) - 0.5) * row_h;
    let thick = 0.34 * row_h;
    let d = sd_box(vec2<f32>(p.x, ly), vec2<f32>(half_len, thick)) ;
    let cover = 1.0 - smoothstep(-px, px, d);
    let along = abs(p.x) / max(half_len, 0.01);
    let hue = 0.92 - 0.42 * from_mid + 0.02 * t;
    let bar = mix(vec3<f32>(1.0, 0.95, 0.9), hsv2rgb(vec3<f32>(hue, 0.9, 1.0)), smoothstep(0.0, 0.6, along));
    let tip = smoothstep(0.8, 1.0, along) * 0.6;
    let glow = exp(-max(d, 0.0) * 30.0) * 0.35 * kick;
    var rgb = vec3<f32>(0.02, 0.015, 0.04) + vec3<f32>(0.03, 0.02, 0.06) * (1.0 - abs(fract(y) - 0.5) * 2.0);
    rgb += hsv2rgb(vec3<f32>(hue, 0.8, 1.0)) * glow;
    rgb = mix(rgb, bar * (0.7 + 0.5 * kick) + tip, cover);
    return vec4<f32>(rgb * color, 1.0);
}
