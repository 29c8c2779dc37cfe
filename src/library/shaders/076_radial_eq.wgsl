// Radial EQ: knob a "Bars" 0.4, knob b "Length" 0.5
// A ring of spectrum bars around a pulsing core, the low bands at the top kicking with the beat
// and the whole ring following the audio level.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let ph = fract(beat);
    let kick = pow(1.0 - ph, 3.0);
    let level = audio_level();
    let r = length(p);
    let turns = atan2(p.x, -p.y) / TAU + 0.5;
    let n = 24.0 + 4.0 * floor(18.0 * a);
    let x = turns * n;
    let bar = floor(x);
    let f = fract(x) - 0.5;
    // mirrored left and right: band 0 (bass) at the top, treble at the bottom
    let band = min(bar, n - 1.0 - bar) / (0.5 * n);
    let frame = floor(t * 8.0);
    let blend = smoothstep(0.0, 1.0, fract(t * 8.0));
    let seed = vec2<f32>(min(bar, n - 1.0 - bar), 0.0);
    let jitter = mix(hash(seed + vec2<f32>(0.0, frame)), hash(seed + vec2<f32>(0.0, frame + 1.0)), blend);
    let energy = (1.0 - 0.6 * band) * (0.35 + 0.65 * jitter) * (0.55 + 0.45 * kick * (1.0 - band)) + 0.5 * level;
    let inner = 0.2 + 0.02 * kick;
    let len = 0.02 + (0.1 + 0.32 * b) * energy;
    let half_w = 0.32 * TAU / n * r;
    let across = abs(f) * TAU / n * r;
    let along = r - inner;
    let d = max(across - half_w, abs(along - 0.5 * len) - 0.5 * len);
    let cover = (1.0 - smoothstep(-px, px, d)) * step(0.0, along + 0.01);
    let hue = fract(0.75 + 0.35 * band + 0.03 * t);
    let tip = smoothstep(0.4, 1.0, along / max(len, 1.0e-3));
    let col = mix(hsv2rgb(vec3<f32>(hue, 0.85, 1.0)), vec3<f32>(1.0), 0.5 * tip);
    var rgb = vec3<f32>(0.02, 0.01, 0.04) + hsv2rgb(vec3<f32>(hue, 0.8, 0.25)) * exp(-max(d, 0.0) * 25.0) * (0.5 + kick);
    rgb = mix(rgb, col, cover);
    // the core
    let core_d = r - (inner - 0.03);
    let ring = 1.0 - smoothstep(0.004, 0.004 + px, abs(core_d));
    rgb = mix(rgb, vec3<f32>(0.05, 0.03, 0.1) + vec3<f32>(0.5, 0.3, 0.9) * kick * (1.0 - r / inner), 1.0 - smoothstep(-px, px, core_d));
    rgb += vec3<f32>(0.8, 0.7, 1.0) * ring * (0.4 + 0.6 * kick);
    return vec4<f32>(rgb * color, 1.0);
}
