// Glitch Blocks: knob a "Amount" 0.4, knob b "Color Split" 0.5
// A bold graphic torn into shifted, recoloured blocks that jump every few frames.

fn gb32_scene(q: vec2<f32>, t: f32) -> vec3<f32> {
    let band = floor((q.y + 0.5) * 6.0);
    var c = hsv2rgb(vec3<f32>(fract(band * 0.13 + 0.05 * t), 0.8, 0.9));
    let diag = step(0.5, fract(q.x * 4.0 + q.y * 2.0 - 0.3 * t));
    c = mix(c, c * 0.35, diag * 0.6);
    let ring = abs(length(q - vec2<f32>(0.2 * sin(0.4 * t), 0.0)) - 0.25);
    c = mix(c, vec3<f32>(1.0), 1.0 - smoothstep(0.03, 0.035, ring));
    return c;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let step_t = floor(t * 8.0);
    let amount = 0.05 + 0.6 * a;
    // Two block sizes, each block glitching on its own dice roll.
    let big = floor(p * vec2<f32>(5.0, 9.0) + vec2<f32>(hash(vec2<f32>(step_t, 1.0)), hash(vec2<f32>(step_t, 2.0))));
    let small = floor(p * vec2<f32>(16.0, 30.0));
    let hb = hash(big + step_t * 1.37);
    let hs = hash(small + step_t * 0.71);
    let g_big = step(hb, amount * 0.5);
    let g_small = step(hs, amount * 0.35);
    let shift = g_big * (hash(big + 9.1) - 0.5) * 0.4 + g_small * (hs - 0.5) * 0.15;
    let row_tear = step(0.93, hash(vec2<f32>(floor(p.y * 60.0), step_t))) * (hash(vec2<f32>(step_t, 5.0)) - 0.5) * 0.2 * a;
    let q = vec2<f32>(p.x + shift + row_tear, p.y);
    let split = (0.004 + 0.04 * b) * (1.0 + 3.0 * (g_big + g_small));
    var rgb = vec3<f32>(gb32_scene(q + vec2<f32>(split, 0.0), t).r,
                        gb32_scene(q, t).g,
                        gb32_scene(q - vec2<f32>(split, 0.0), t).b);
    // Glitched blocks swap channels or invert, some go posterised.
    let mode = hash(big + 3.3);
    let swapped = select(rgb.brg, vec3<f32>(1.0) - rgb, mode > 0.5);
    rgb = mix(rgb, swapped, g_big * step(0.4, hash(big + 4.4)));
    rgb = mix(rgb, floor(rgb * 3.0) / 3.0, g_small);
    rgb *= 0.9 + 0.1 * sin((p.y + 0.5) * 600.0);
    return vec4<f32>(rgb * color, 1.0);
}
