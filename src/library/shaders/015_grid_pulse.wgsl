// Grid Pulse: knob a "Density" 0.4, knob b "Pulse" 0.5
// A glowing line grid that waves of light run through; knob b sets how strong the waves are.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let n = 4.0 + 18.0 * a;
    let q = rot2(p, 0.08 * sin(0.2 * t)) * n;
    let pc = px * n;
    let g = abs(fract(q + 0.5) - 0.5);
    let ld = min(g.x, g.y);
    let w = max(0.025, pc * 0.75);
    let line = (1.0 - smoothstep(w - pc, w + pc, ld)) * min(1.0, 0.025 / w + 0.3);
    let nd = length(fract(q + 0.5) - 0.5);
    let node = 1.0 - smoothstep(0.09 - pc, 0.09 + pc, nd);

    let dist = length(p);
    let cell = floor(q + 0.5);
    // Rings of light from the centre plus sparks that run along single lines.
    let wave = pow(max(0.0, 0.5 + 0.5 * cos(dist * 14.0 - t * 3.0)), 5.0);
    let run_x = pow(max(0.0, 0.5 + 0.5 * cos(q.x * 0.8 - t * (2.0 + 3.0 * hash(vec2<f32>(cell.y, 4.0))))), 16.0);
    let run_y = pow(max(0.0, 0.5 + 0.5 * cos(q.y * 0.8 + t * (2.0 + 3.0 * hash(vec2<f32>(cell.x, 9.0))))), 16.0);
    let on_x = 1.0 - smoothstep(w - pc, w + pc, g.y);
    let on_y = 1.0 - smoothstep(w - pc, w + pc, g.x);
    let spark = (run_x * on_x + run_y * on_y) * step(0.6, hash(cell * 0.37 + 2.0));

    let pulse = 0.2 + 1.6 * b;
    let hue = fract(0.5 + 0.25 * dist + 0.03 * t);
    let base = hsv2rgb(vec3<f32>(hue, 0.8, 1.0));
    var rgb = vec3<f32>(0.01, 0.015, 0.04);
    rgb += base * line * (0.3 + wave * pulse);
    rgb += base * exp(-ld * 6.0) * (0.05 + wave * pulse * 0.25);
    rgb += mix(base, vec3<f32>(1.0), 0.6) * node * (0.25 + wave * pulse);
    rgb += vec3<f32>(1.0, 0.9, 1.0) * spark * line * (0.3 + 0.6 * b);
    rgb *= 1.0 - smoothstep(0.4, 1.0, dist) * 0.6;
    return vec4<f32>(rgb * color, 1.0);
}
