// Test Card: knob a "Static" 0.2, knob b "Beat Glitch" 0.5
// A broadcast test card (grid, circle, colour bars, grey steps, gratings) with a rolling hum bar
// and snow; on every beat the picture tears sideways in bands and splits its colours.
fn tc53_bars(x: f32) -> vec3<f32> {
    let i = clamp(floor((x + 0.42) / 0.84 * 7.0), 0.0, 6.0);
    let r = select(0.0, 1.0, i == 0.0 || i == 1.0 || i == 4.0 || i == 5.0);
    let g = select(0.0, 1.0, i <= 3.0);
    let b = select(0.0, 1.0, i == 0.0 || i == 2.0 || i == 4.0 || i == 6.0);
    return vec3<f32>(r, g, b) * 0.85;
}

fn tc53_card(q: vec2<f32>, px: f32) -> vec3<f32> {
    // grey field with a white grid and checkered castellations at the sides
    let cells = abs(fract(q * 10.0 + 0.5) - 0.5) / 10.0;
    let line = 1.0 - smoothstep(0.0015, 0.0015 + px, min(cells.x, cells.y));
    var rgb = mix(vec3<f32>(0.36), vec3<f32>(0.9), line);
    let side = smoothstep(0.8 - px, 0.8 + px, abs(q.x));
    let w = px * 10.0;
    let sx = smoothstep(-w, w, abs(fract(q.x * 10.0) - 0.5) - 0.25);
    let sy = smoothstep(-w, w, abs(fract(q.y * 10.0 + 0.25) - 0.5) - 0.25);
    let check = sx + sy - 2.0 * sx * sy;
    rgb = mix(rgb, vec3<f32>(check * 0.9), side);
    let r = length(q);
    let inside = 1.0 - smoothstep(0.42 - px, 0.42 + px, r);
    var c = vec3<f32>(0.0);
    if (q.y < -0.22) {
        c = tc53_bars(q.x);
    } else if (q.y < -0.05) {
        c = vec3<f32>(clamp(floor((q.x + 0.42) / 0.84 * 6.0) / 5.0, 0.0, 1.0));
    } else if (q.y < 0.05) {
        c = vec3<f32>(0.05);
    } else if (q.y < 0.22) {
        let block = clamp(floor((q.x + 0.42) / 0.21), 0.0, 3.0);
        let freq = 18.0 * exp2(block);
        c = vec3<f32>(0.5 + 0.45 * sin(q.x * freq));
    } else {
        c = mix(vec3<f32>(0.8, 0.2, 0.1), vec3<f32>(0.1, 0.2, 0.8), clamp(q.x / 0.84 + 0.5, 0.0, 1.0));
    }
    rgb = mix(rgb, c, inside);
    let ring = 1.0 - smoothstep(0.004, 0.004 + px, abs(r - 0.42));
    let hair = (1.0 - smoothstep(0.0015, 0.0015 + px, min(abs(q.x), abs(q.y)))) * step(r, 0.42);
    let small = 1.0 - smoothstep(0.003, 0.003 + px, abs(r - 0.06));
    return mix(rgb, vec3<f32>(0.95), max(max(ring, hair), small));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let ph = fract(beat);
    let glitch = b * pow(1.0 - ph, 3.0);
    let band = floor(uv.y * 24.0);
    let hb = hash(vec2<f32>(band, floor(beat) * 3.1));
    let torn = select(0.0, (hb - 0.5) * 0.35, hb > 0.6 || hb < 0.2);
    let shake = (hash(vec2<f32>(floor(uv.y * 90.0), floor(t * 30.0))) - 0.5) * 0.02 * a;
    let q = p + vec2<f32>(torn * glitch + shake, 0.0);
    let split = 0.04 * glitch + 0.004 * a;
    let card = tc53_card(q, px);
    let red = tc53_card(q + vec2<f32>(split, 0.0), px).r;
    var rgb = vec3<f32>(red, card.g, card.b);
    // rolling hum bar
    let roll = fract(uv.y - 0.15 * t) - 0.5;
    rgb *= 1.0 - 0.25 * exp(-roll * roll * 40.0);
    let grain = hash(floor(uv * vec2<f32>(320.0, 180.0)) + vec2<f32>(floor(t * 25.0) * 13.1, 7.7));
    rgb = mix(rgb, vec3<f32>(grain), 0.9 * a * a + 0.15 * a + 0.3 * glitch * step(0.8, hb));
    return vec4<f32>(rgb * color, 1.0);
}
