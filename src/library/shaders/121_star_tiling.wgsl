// Star Tiling: knob a "Scale" 0.4, knob b "Line Width" 0.3
// Eight-pointed star: the union of a square and the same square turned by 45 degrees.
fn st121_star(f: vec2<f32>, size: f32) -> f32 {
    let d1 = sd_box(f, vec2<f32>(size));
    let d2 = sd_box(rot2(f, PI * 0.25), vec2<f32>(size));
    return min(d1, d2);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 2.5 + 7.0 * a;
    let q = p * n + vec2<f32>(0.05 * t, 0.0);
    let fw = length(fwidth(q)) * 0.7071;
    let cell = floor(q);
    let f = q - cell - 0.5;
    let parity = fract((cell.x + cell.y) * 0.5) * 2.0;
    // Neighbouring stars turn in opposite directions, slowly breathing.
    let spin = (parity * 2.0 - 1.0) * 0.25 * sin(0.5 * t);
    let fr = rot2(f, spin);
    let star = st121_star(fr, 0.3);
    let inner = st121_star(rot2(fr, PI / 8.0), 0.15 + 0.03 * sin(t + length(cell)));
    // The corner pieces: a small turned square where four cells meet.
    let corner = sd_box(rot2(f - sign(f) * 0.5, PI * 0.25), vec2<f32>(0.12));
    let w = 0.01 + 0.05 * b;
    let lines = max(max(1.0 - smoothstep(w - fw, w + fw, abs(star)), 1.0 - smoothstep(w - fw, w + fw, abs(corner))),
                    1.0 - smoothstep(w * 0.6 - fw, w * 0.6 + fw, abs(inner)));
    let wave = 0.5 + 0.5 * sin(length(cell + 0.5) * 0.9 - 1.5 * t);
    let tile = mix(vec3<f32>(0.04, 0.1, 0.22), vec3<f32>(0.06, 0.2, 0.3), parity);
    let star_col = hsv2rgb(vec3<f32>(fract(0.1 + 0.04 * wave + 0.06 * sin(0.1 * t)), 0.65, 0.5 + 0.45 * wave));
    let inner_col = hsv2rgb(vec3<f32>(fract(0.55 + 0.1 * wave), 0.6, 0.9));
    var rgb = tile;
    rgb = mix(rgb, star_col, 1.0 - smoothstep(-fw, fw, star));
    rgb = mix(rgb, inner_col, 1.0 - smoothstep(-fw, fw, inner));
    rgb = mix(rgb, vec3<f32>(0.85, 0.65, 0.3), 1.0 - smoothstep(-fw, fw, corner));
    rgb = mix(rgb, vec3<f32>(0.98, 0.92, 0.75), lines);
    return vec4<f32>(rgb * color, 1.0);
}
