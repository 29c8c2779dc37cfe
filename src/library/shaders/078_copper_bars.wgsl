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
    let s2 = stepped * stepped;
    let rgb = base * (0.15 + 0.85 * stepped) + vec3<f32>(0.5 * s2 * s2 * s2);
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
    // the nearest bar in front wins where bars cross
    var best_z = -2.0;
    var bar_rgb = vec3<f32>(0.0);
    var bar_a = 0.0;
    // the phases step evenly from bar to bar: turn (sin, cos) by one step each time
    let phase0 = 1.7 * t + 0.4 * sin(0.3 * t);
    let step_angle = 0.35 + 0.6 * b;
    let turn = vec2<f32>(sin(step_angle), cos(step_angle));
    var sc = vec2<f32>(sin(phase0), cos(phase0));
    for (var i = 0; i < 10; i++) {
        let k = f32(i);
        if (k < n) {
            let z = sc.y;
            let centre = spread * sc.x;
            let h = half_h * (1.0 + 0.25 * z);
            if (abs(p.y - centre) < h + px && z > best_z) {
                let bar = cb78_bar(p.y, centre, h, fract(k / n + 0.02 * t), px);
                // the edge of a nearer bar lets the one behind show through
                bar_rgb = mix(bar_rgb, bar.rgb * (0.75 + 0.25 * z), bar.a);
                bar_a = max(bar_a, bar.a);
                best_z = select(best_z, z, bar.a > 0.5);
            }
        }
        sc = vec2<f32>(sc.x * turn.y + sc.y * turn.x, sc.y * turn.y - sc.x * turn.x);
    }
    rgb = mix(rgb, bar_rgb / max(bar_a, 1.0e-3), bar_a);
    return vec4<f32>(rgb * color, 1.0);
}
