// Embers: knob a "Amount" 0.4, knob b "Heat" 0.5
// Sparks stream up from a fire below the picture, streaking, swaying in the updraft, flickering
// and dying out as they rise.
fn em85_layer(p: vec2<f32>, layer: f32, t: f32, a: f32, b: f32, px: f32) -> vec3<f32> {
    let scale = (3.0 + 5.0 * a) * (1.0 + 0.7 * layer);
    let rise = (0.35 + 0.35 * b) * (1.0 - 0.25 * layer);
    var q = p * scale;
    let column = floor(q.x);
    let speed = rise * (0.7 + 0.6 * hash(vec2<f32>(column, layer)));
    q.y += t * speed * scale;
    let cell = floor(q);
    let h1 = hash(cell + layer * 5.3);
    let h2 = hash(cell + 2.9);
    if (h1 > 0.3 + 0.6 * a) {
        return vec3<f32>(0.0);
    }
    // the streak points along the spark's motion
    let sway = 0.6 * cos(t * 1.7 + h2 * TAU + q.y * 0.5);
    let dir = normalize(vec2<f32>(sway * 0.3, -1.0));
    let centre = vec2<f32>(0.5 + 0.25 * sin(t * 1.7 + h2 * TAU + q.y * 0.5), 0.5);
    let f = fract(q) - centre;
    let len = 0.08 + 0.12 * h2;
    let d = sd_segment(f, -dir * len, dir * len, 0.015);
    let w = px * scale;
    let core = 1.0 - smoothstep(-w, w, d);
    let glow = exp(-max(d, 0.0) * 18.0) * 0.35;
    let flicker = 0.6 + 0.4 * sin(t * (9.0 + 6.0 * h1) + h2 * 30.0);
    // they cool as they climb
    let life = smoothstep(-0.6, 0.45, p.y);
    let temp = clamp(life * (0.5 + 0.6 * b) + 0.2 * h2, 0.0, 1.0);
    let ember = mix(vec3<f32>(0.8, 0.1, 0.02), vec3<f32>(1.0, 0.85, 0.4), temp);
    return ember * (core + glow) * flicker * life * (1.0 - 0.3 * layer);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    var rgb = mix(vec3<f32>(0.02, 0.01, 0.01), vec3<f32>(0.25, 0.06, 0.02), smoothstep(-0.2, 0.6, p.y));
    // the fire's glow from below, breathing
    let breath = 0.8 + 0.2 * sin(2.3 * t) * sin(1.1 * t + 1.0);
    rgb += vec3<f32>(1.0, 0.35, 0.08) * exp(-(0.55 - p.y) * (5.0 - 2.0 * b)) * (0.3 + 0.6 * b) * breath;
    for (var i = 0; i < 3; i++) {
        rgb += em85_layer(p, f32(i), t, a, b, px);
    }
    return vec4<f32>(rgb * color, 1.0);
}
