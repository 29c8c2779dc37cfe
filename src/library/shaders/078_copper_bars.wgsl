// Copper Bars: knob a "Bars" 0.4, knob b "Spread" 0.5
// Shiny banded raster bars sweep up and down the screen in a sine wave, passing in front of and
// behind each other, over a faint raster backdrop.
fn cb78_bar(y: f32, centre: f32, half_h: f32, hue: f32, px: f32) -> vec4<f32> {
    let dy = (y - centre) / half_h;
    let cover = 1.0 - smoothstep(half_h - px, half_h + px, abs(y - centre));
    let level = clamp(1.0 - dy * dy, 0.0, 1.0);
    // the stepped shades of a colour register, with soft steps
    let steps = 9.0;
    let v = level * steps;
    let w = clamp(2.0 * abs(dy) * steps * px / half_h, 1.0e-3, 0.5);
    let stepped = (floor(v) + smoothstep(1.0 - w, 1.0, fract(v))) / steps;
    let base = hsv2rgb(vec3<f32>(hue, 0.85, 1.0));
    let rgb = base * (0.15 + 0.85 * stepped) + vec3<f32>(1.0) * pow(stepped, 6.0) * 0.5;
    return vec4<f32>(rgb, cover);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let n = 3.0 + floor(7.99 * a);
    let spread = 0.1 + 0.32 * b;
    let half_h = 0.055;
    // backdrop: thin raster lines in slowly shifting colours
    let line = 0.5 + 0.5 * sin(p.y * 120.0);
    var rgb = hsv2rgb(vec3<f32>(fract(0.6 + 0.3 * p.y + 0.05 * t), 0.6, 0.12)) * (0.6 + 0.4 * line);
    // the bars behind first, then the ones in front
    for (var sweep = 0; sweep < 2; sweep++) {
        for (var i = 0; i < 10; i++) {
            let k = f32(i);
            if (k < n) {
                let phase = 1.7 * t + k * (0.35 + 0.6 * b) + 0.4 * sin(0.3 * t);
                let front = cos(phase) > 0.0;
                if (front == (sweep == 1)) {
                    let centre = spread * sin(phase);
                    let scale = 1.0 + 0.25 * cos(phase);
                    let bar = cb78_bar(p.y, centre, half_h * scale, fract(k / n + 0.02 * t), px);
                    rgb = mix(rgb, bar.rgb * (0.75 + 0.25 * cos(phase)), bar.a);
                }
            }
        }
    }
    return vec4<f32>(rgb * color, 1.0);
}
