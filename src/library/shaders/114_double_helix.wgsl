// Double Helix: knob a "Turns" 0.4, knob b "Rungs" 0.5
fn dh114_hash(x: f32) -> f32 {
    return fract(sin(x * 12.9898) * 43758.5453);
}

fn dh114_over(base: vec3<f32>, col: vec3<f32>, cover: f32) -> vec3<f32> {
    return mix(base, col, clamp(cover, 0.0, 1.0));
}

// One helix along x: two strands half a turn apart joined by paired rungs.
fn dh114_helix(base: vec3<f32>, p: vec2<f32>, k: f32, amp: f32, phase: f32, rungs: f32, px: f32, hue: f32) -> vec3<f32> {
    let ph = p.x * k + phase;
    let s = sin(ph);
    let c = cos(ph);
    let stretch = sqrt(1.0 + amp * amp * k * k * c * c);
    let d1 = abs(p.y - amp * s) / stretch;
    let d2 = abs(p.y + amp * s) / stretch;
    let w1 = amp * (0.075 + 0.03 * c);
    let w2 = amp * (0.075 - 0.03 * c);
    let col1 = hsv2rgb(vec3<f32>(hue, 0.6, 0.55 + 0.45 * c));
    let col2 = hsv2rgb(vec3<f32>(fract(hue + 0.12), 0.6, 0.55 - 0.45 * c));
    let cov1 = 1.0 - smoothstep(w1 - px, w1 + px, d1);
    let cov2 = 1.0 - smoothstep(w2 - px, w2 + px, d2);
    let glow1 = exp(-d1 / (amp * 0.25)) * 0.25 * (0.6 + 0.4 * c);
    let glow2 = exp(-d2 / (amp * 0.25)) * 0.25 * (0.6 - 0.4 * c);
    // Rungs: `rungs` per turn, each two halves of a base pair.
    let step_ph = TAU / rungs;
    let rp = (ph - 0.5 * step_ph) / step_ph;
    let ri = floor(rp + 0.5);
    let dx = abs(rp - ri) * step_ph / k;
    let yr = abs(amp * sin(ri * step_ph + 0.5 * step_ph));
    let inside_y = 1.0 - smoothstep(yr - px, yr + px, abs(p.y));
    let rung_w = amp * 0.022;
    let rung = (1.0 - smoothstep(rung_w - px, rung_w + px, dx)) * inside_y;
    let pair = dh114_hash(ri);
    let top = select(vec3<f32>(1.0, 0.35, 0.3), vec3<f32>(0.35, 0.9, 0.45), pair > 0.5);
    let bottom = select(vec3<f32>(0.3, 0.5, 1.0), vec3<f32>(1.0, 0.85, 0.3), pair > 0.5);
    let rung_col = select(bottom, top, (p.y < 0.0) == (sin(ri * step_ph + 0.5 * step_ph) > 0.0)) * 0.85;
    var rgb = base + col1 * glow1 + col2 * glow2;
    // Back strand, rungs, then front strand.
    if (c < 0.0) {
        rgb = dh114_over(rgb, col1, cov1);
    } else {
        rgb = dh114_over(rgb, col2, cov2);
    }
    rgb = dh114_over(rgb, rung_col, rung);
    if (c < 0.0) {
        rgb = dh114_over(rgb, col2, cov2);
    } else {
        rgb = dh114_over(rgb, col1, cov1);
    }
    return rgb;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let turns = 0.8 + 3.0 * a;
    let k = turns * TAU / 1.78;
    let rungs = 4.0 + floor(b * 12.0);
    var rgb = mix(vec3<f32>(0.01, 0.02, 0.06), vec3<f32>(0.03, 0.01, 0.07), uv.y);
    // A dim, larger helix behind the main one.
    let back = rot2(p, 0.35) * 0.6 + vec2<f32>(0.0, 0.08);
    rgb = mix(rgb, dh114_helix(rgb, back, k, 0.3, 0.4 * t + 1.0, rungs, px * 0.6, 0.75), 0.22);
    let front = p + vec2<f32>(0.0, 0.03 * sin(0.7 * t));
    rgb = dh114_helix(rgb, front, k, 0.2, -1.2 * t, rungs, px, 0.5 + 0.05 * sin(0.2 * t));
    return vec4<f32>(rgb * color, 1.0);
}
