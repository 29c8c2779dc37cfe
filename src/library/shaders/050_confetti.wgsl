// Confetti: knob a "Density" 0.4, knob b "Flutter" 0.5
// Paper flakes tumble down in three layers of depth; every beat they pop brighter and bigger
// and the air flashes.
fn cf50_layer(p: vec2<f32>, layer: f32, t: f32, a: f32, b: f32, kick: f32, px: f32) -> vec4<f32> {
    let s = (5.0 + 9.0 * a) * (1.0 + 0.6 * layer);
    var q = p * s;
    let column = floor(q.x);
    let fall = 0.5 + 0.35 * hash(vec2<f32>(column, layer * 3.7));
    q.y -= t * fall * (1.6 - 0.3 * layer);
    let cell = floor(q);
    let seed = cell + vec2<f32>(layer * 17.3, layer * 5.1);
    let h1 = hash(seed);
    let h2 = hash(seed + 1.3);
    let h3 = hash(seed + 2.9);
    if (h1 > 0.45 + 0.5 * a) {
        return vec4<f32>(0.0);
    }
    let sway = vec2<f32>(0.12 * sin(1.7 * t + h2 * TAU), 0.08 * (h3 - 0.5));
    let f = fract(q) - 0.5 - sway;
    let spin = (0.4 + 2.2 * b) * (h3 + 0.5);
    let local = rot2(f, h2 * TAU + t * spin * sign(h1 - 0.22));
    let tumble = cos(t * (1.0 + 7.0 * b) * (0.6 + h2) + h1 * TAU);
    let size = 1.0 + 0.3 * kick;
    let half = vec2<f32>(0.26 * max(abs(tumble), 0.08), 0.13) * size;
    let d = sd_box(local, half);
    let w = px * s;
    let cover = 1.0 - smoothstep(-w, w, d);
    let shine = 0.55 + 0.45 * abs(tumble) + 0.3 * kick;
    let rgb = hsv2rgb(vec3<f32>(fract(h2 * 1.7 + h3), 0.7, 1.0)) * shine * (1.0 - 0.22 * layer);
    return vec4<f32>(rgb, cover);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let ph = fract(beat);
    let kick = pow(1.0 - ph, 4.0);
    var rgb = mix(vec3<f32>(0.12, 0.04, 0.2), vec3<f32>(0.03, 0.02, 0.08), uv.y);
    rgb += vec3<f32>(0.35, 0.2, 0.45) * kick * (1.0 - 0.8 * length(p));
    for (var layer = 2; layer >= 0; layer--) {
        let piece = cf50_layer(p, f32(layer), t, a, b, kick, px);
        rgb = mix(rgb, piece.rgb, piece.a);
    }
    return vec4<f32>(rgb * color, 1.0);
}
