// Jellyfish: knob a "Pulse" 0.4, knob b "Tentacles" 0.5
// Three glowing jellyfish drift in the deep, their bells pulsing and their tentacles trailing
// in slow waves, among motes of marine snow.
fn jf69_one(p: vec2<f32>, k: f32, t: f32, a: f32, b: f32, px: f32) -> vec3<f32> {
    let size = 0.13 + 0.06 * fract(k * 0.618 + 0.3);
    let beat_rate = 0.6 + 2.0 * a;
    let phase = t * beat_rate + k * 2.1;
    let squeeze = 0.5 + 0.5 * sin(phase);
    let centre = vec2<f32>(-0.55 + 0.55 * k + 0.06 * sin(0.23 * t + k), -0.12 + 0.12 * sin(0.3 * t + k * 1.7) - 0.03 * squeeze);
    let l = (p - centre) / size;
    let w = px / size;
    let reach = 1.2 + 4.5 * b;
    // nothing of this one reaches further than its bell's glow or its tentacles
    if (abs(l.x) > 1.6 || l.y < -1.6 || l.y > reach + 0.4) {
        return vec3<f32>(0.0);
    }
    // the bell: a dome with a scalloped hem
    let width = 1.0 - 0.18 * squeeze;
    let dome = sd_ellipse(l, vec2<f32>(width, 0.85 + 0.12 * squeeze));
    let hem_y = 0.15 + 0.06 * sin(l.x * 18.0 + 2.0 * t);
    let bell = max(dome, l.y - hem_y);
    let body = 1.0 - smoothstep(-w, w, bell);
    let rim = exp(-abs(bell) * 10.0);
    let ribs = 0.5 + 0.5 * cos(l.x / max(0.4 - l.y, 0.1) * 7.0);
    let hue = fract(select(select(0.92, 0.55, k == 1.0), 0.8, k == 0.0) + 0.03 * sin(0.2 * t + k));
    let tint = hsv2rgb(vec3<f32>(hue, 0.6, 1.0));
    var glow = tint * (body * (0.18 + 0.2 * ribs * (1.0 - smoothstep(-0.6, 0.0, bell) * 0.5)) + rim * 0.55);
    // tentacles hang from the hem in waves
    let ty = l.y - hem_y;
    let sway = 0.2 * sin(ty * 2.5 - 2.2 * t + k) * ty * 0.4;
    let tu = (l.x + sway) / (0.22 * width);
    let lane = abs(fract(tu + 0.5) - 0.5) * 0.22 * width;
    let thick = 0.025 * (1.0 - ty / reach) + 0.004;
    let strand = 1.0 - smoothstep(thick - w, thick + w, lane);
    let fade = (1.0 - smoothstep(0.0, reach, ty)) * step(0.0, ty) * (1.0 - smoothstep(0.75 * width, 0.9 * width, abs(l.x + sway)));
    glow += tint * strand * fade * 0.7;
    // frilled mouth arms in the middle
    let arm = abs(l.x + 0.6 * sway + 0.05 * sin(ty * 9.0 - 3.0 * t)) - 0.08 * (1.0 - ty / (0.6 * reach));
    glow += mix(tint, vec3<f32>(1.0), 0.4) * (1.0 - smoothstep(-w, w, arm)) * step(0.0, ty) * (1.0 - smoothstep(0.0, 0.6 * reach, ty)) * 0.5;
    return glow;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    var rgb = mix(vec3<f32>(0.0, 0.08, 0.16), vec3<f32>(0.0, 0.01, 0.04), uv.y);
    // marine snow drifting up
    let s = p * 22.0 + vec2<f32>(0.0, 0.4 * t);
    let cell = floor(s);
    let h = hash(cell);
    let f = fract(s) - 0.5 - (vec2<f32>(h, fract(h * 13.7)) - 0.5) * 0.6;
    rgb += vec3<f32>(0.4, 0.6, 0.7) * (1.0 - smoothstep(0.03, 0.06 + px * 22.0, length(f))) * step(0.7, fract(h * 57.3)) * 0.4;
    // The three swim side by side, so only the one nearest the pixel (measured in its own size)
    // is drawn; where one's glow ends the next one's begins.
    var k = 0.0;
    var nearest = 1.0e3;
    for (var i = 0; i < 3; i++) {
        let ki = f32(i);
        let size = 0.13 + 0.06 * fract(ki * 0.618 + 0.3);
        let d = abs(p.x - (-0.55 + 0.55 * ki + 0.06 * sin(0.23 * t + ki))) / size;
        if (d < nearest) {
            nearest = d;
            k = ki;
        }
    }
    rgb += jf69_one(p, k, t, a, b, px);
    return vec4<f32>(rgb * color, 1.0);
}
