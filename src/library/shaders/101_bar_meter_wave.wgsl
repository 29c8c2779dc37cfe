// Bar Meter Wave: knob a "Bars" 0.4, knob b "Wave" 0.3
fn bm101_box(f: f32, lo: f32, hi: f32, fw: f32) -> f32 {
    return smoothstep(lo - fw, lo + fw, f) * (1.0 - smoothstep(hi - fw, hi + fw, f));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let level = audio_level();
    let pulse = pow(1.0 - fract(beat), 3.0);
    let n = 8.0 + floor(a * 40.0);
    let xb = (p.x + 0.9) * n / 1.8;
    let i = floor(xb);
    let fx = xb - i;
    let segs = 22.0;
    let y = 0.5 - p.y;
    let ys = y * segs;
    let si = floor(ys);
    let fy = ys - si;
    let wave = sin(i * (0.2 + 0.6 * b) - 3.0 * t) * (0.08 + 0.4 * b);
    let jitter = 0.06 * sin(i * 1.7 + 5.3 * t) * sin(i * 0.61 - 2.1 * t);
    let height = clamp(0.4 + wave + jitter + 0.35 * level + 0.2 * pulse, 0.05, 0.97);
    let lit = select(0.0, 1.0, si + 0.5 < height * segs);
    let cap = select(0.0, 1.0, si == floor((height + 0.05 + 0.04 * pulse) * segs));
    let body = bm101_box(fx, 0.12, 0.88, fwidth(xb)) * bm101_box(fy, 0.18, 0.82, fwidth(ys));
    let k = si / segs;
    let hue = mix(0.33, 0.0, smoothstep(0.45, 0.9, k));
    let led = hsv2rgb(vec3<f32>(hue, 0.85, 1.0));
    let inside = select(0.0, 1.0, y >= 0.0 && y <= 1.0);
    var rgb = mix(vec3<f32>(0.01, 0.015, 0.04), vec3<f32>(0.03, 0.02, 0.07), y);
    rgb = rgb + body * inside * (led * (0.07 + 0.93 * lit) + vec3<f32>(0.9) * cap * (1.0 - lit));
    rgb = rgb + led * lit * inside * 0.08;
    return vec4<f32>(rgb * color, 1.0);
}
