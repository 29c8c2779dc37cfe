// Sacred Rings: knob a "Petals" 0.4, knob b "Glow" 0.4
fn sr95_ink(d: f32, w: f32, px: f32, glow: f32) -> f32 {
    return 1.0 - smoothstep(w - px, w + px, d) + exp(-d / glow) * 0.5;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let n = 4.0 + floor(a * 10.0);
    let spin = 0.12 * t;
    let r1 = 0.15 + 0.012 * sin(0.9 * t);
    let r2 = 0.31;
    var d1 = 8.0;
    var d2 = 8.0;
    for (var i = 0; i < 14; i = i + 1) {
        if (f32(i) >= n) {
            break;
        }
        let k = f32(i) * TAU / n;
        let c1 = vec2<f32>(cos(spin + k), sin(spin + k)) * r1;
        d1 = min(d1, abs(length(p - c1) - r1));
        let k2 = -1.3 * spin + k + PI / n;
        let c2 = vec2<f32>(cos(k2), sin(k2)) * r2;
        d2 = min(d2, abs(length(p - c2) - 0.5 * r2));
    }
    let r = length(p);
    let d3 = min(min(abs(r - 2.0 * r1), abs(r - 0.47)), abs(r - 0.49));
    let glow = 0.004 + 0.03 * b;
    let w = max(0.0025, px * 0.6);
    let ang = atan2(p.y, p.x);
    let shimmer = 0.65 + 0.35 * sin(ang * n + 2.0 * t);
    let gold = vec3<f32>(1.0, 0.78, 0.42);
    let hue2 = hsv2rgb(vec3<f32>(fract(0.75 + 0.03 * t), 0.55, 1.0));
    var rgb = mix(vec3<f32>(0.03, 0.02, 0.08), vec3<f32>(0.08, 0.03, 0.12), (1.0 - smoothstep(0.0, 0.6, r)));
    rgb = rgb + gold * sr95_ink(d1, w, px, glow) * shimmer;
    rgb = rgb + hue2 * sr95_ink(d2, w, px, glow) * 0.8;
    rgb = rgb + vec3<f32>(0.6, 0.8, 1.0) * sr95_ink(d3, w * 0.8, px, glow) * 0.6;
    return vec4<f32>(rgb * color, 1.0);
}
