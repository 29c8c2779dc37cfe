// Fibonacci Dots: knob a "Count" 0.4, knob b "Swirl" 0.3
// Dot n sits at radius c * sqrt(n + 0.5) and angle n times the golden angle. The dots near a
// point are found on the lattice (n, n * g mod 1) with a basis of two consecutive Fibonacci
// numbers matched to the ring, so only nine candidates are looked at.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let g = 0.381966011;
    let count = 200.0 + floor(1200.0 * a);
    let c = 0.95 / sqrt(count);
    let r = length(p);
    let ang = atan2(p.y, p.x) - b * 2.5 * sin(0.35 * t) * r - 0.08 * t;
    let here = vec2<f32>(cos(ang), sin(ang)) * r;
    let idx = (r / c) * (r / c) - 0.5;
    let turn = fract(ang / TAU);
    let k = max(floor(log(28.1 * max(idx, 1.0)) / 0.9624), 2.0);
    let f0 = round(pow(1.618034, k) / 2.236068);
    let f1 = round(pow(1.618034, k + 1.0) / 2.236068);
    let b1 = vec2<f32>(f0, f0 * g - round(f0 * g));
    let b2 = vec2<f32>(f1, f1 * g - round(f1 * g));
    let det = b1.x * b2.y - b2.x * b1.y;
    let al = round((idx * b2.y - b2.x * turn) / det);
    let be = round((b1.x * turn - idx * b1.y) / det);
    var best = 1.0e3;
    var best_n = 0.0;
    for (var j = -1; j <= 1; j = j + 1) {
        for (var i = -1; i <= 1; i = i + 1) {
            let n = (al + f32(i)) * f0 + (be + f32(j)) * f1;
            if (n >= 0.0 && n < count) {
                let rn = c * sqrt(n + 0.5);
                let an = fract(n * g) * TAU;
                let d = length(here - vec2<f32>(cos(an), sin(an)) * rn);
                if (d < best) {
                    best = d;
                    best_n = n;
                }
            }
        }
    }
    let pulse = sin(sqrt(best_n) * 0.9 - 2.5 * t);
    let rd = c * (0.36 + 0.12 * pulse);
    let dot_cover = 1.0 - smoothstep(rd - px, rd + px, best);
    let family = best_n - 21.0 * floor(best_n / 21.0);
    let hue = fract(0.55 + family / 21.0 * 0.3 + 0.03 * t);
    let tone = hsv2rgb(vec3<f32>(hue, 0.7, 0.75 + 0.25 * pulse));
    var rgb = vec3<f32>(0.02, 0.015, 0.04) + vec3<f32>(0.05, 0.03, 0.08) * (1.0 - r);
    rgb = mix(rgb, tone, dot_cover);
    rgb = rgb + tone * exp(-best / (c * 0.6)) * 0.12;
    return vec4<f32>(rgb * color, 1.0);
}
