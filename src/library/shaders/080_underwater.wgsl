// Underwater: knob a "Depth" 0.4, knob b "Rays" 0.5
// Below the waves: shafts of sunlight slant down through blue water onto a sandy floor rippled
// with caustics, seaweed sways and bubbles rise.
fn uw80_caustic(q: vec2<f32>, t: f32) -> f32 {
    let w1 = sin(q.x * 7.0 + sin(q.y * 5.0 + 0.7 * t) + 0.5 * t);
    let w2 = sin(q.y * 8.0 + sin(q.x * 6.0 - 0.6 * t) - 0.4 * t);
    let w3 = sin((q.x + q.y) * 5.0 + sin((q.x - q.y) * 4.0 + 0.9 * t));
    let v = abs(w1 + w2 + w3) / 3.0;
    let c = max(1.0 - v, 0.0);
    let c2 = c * c;
    return c2 * c2 * c2;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let depth = uv.y;
    let murk = 0.6 + 2.5 * a;
    let top_col = mix(vec3<f32>(0.2, 0.75, 0.85), vec3<f32>(0.05, 0.35, 0.6), a);
    let deep_col = mix(vec3<f32>(0.02, 0.2, 0.4), vec3<f32>(0.0, 0.04, 0.15), a);
    var rgb = mix(top_col, deep_col, clamp(depth * murk * 0.6, 0.0, 1.0));
    // the rippling surface seen from below
    let surface = uw80_caustic(vec2<f32>(p.x * 1.5, 0.3 * t), t) * (1.0 - smoothstep(0.0, 0.12, depth));
    rgb += vec3<f32>(0.6, 0.9, 1.0) * surface * 0.5;
    // sun shafts fanning down from above the surface
    let src = vec2<f32>(0.25, -1.2);
    let d = p - src;
    let ang = atan2(d.x, d.y);
    let shafts = pow(max(0.0, 0.5 + 0.5 * sin(ang * 40.0 + 0.4 * t) * sin(ang * 23.0 - 0.3 * t + 1.0)), 3.0);
    let fall = exp(-depth * murk * 1.2);
    rgb += vec3<f32>(0.55, 0.85, 0.95) * shafts * fall * (0.05 + 0.6 * b);
    // sandy floor with caustics
    let ground = 0.28 + 0.03 * sin(p.x * 3.0 + 1.0) + 0.015 * sin(p.x * 9.0);
    let on_floor = smoothstep(ground - px, ground + px, p.y);
    let sand = vec3<f32>(0.55, 0.5, 0.35) * (0.55 + 0.2 * sin(p.x * 40.0 + p.y * 10.0) * 0.3);
    let light = uw80_caustic(vec2<f32>(p.x * 3.0, (p.y - ground) * 9.0 + 0.2 * t), t);
    let floor_col = (sand * (0.5 + 0.4 * light * (0.4 + b))) * exp(-a * 1.5);
    rgb = mix(rgb, mix(floor_col, deep_col, clamp((p.y - ground) * 2.0, 0.0, 0.6)), on_floor);
    // seaweed
    for (var i = 0; i < 5; i++) {
        let k = f32(i);
        let root = vec2<f32>(-0.7 + 0.33 * k + 0.06 * sin(k * 7.0), ground + 0.02);
        let tall = 0.25 + 0.15 * fract(k * 0.618);
        let rise = clamp((root.y - p.y) / tall, 0.0, 1.0);
        let sway = 0.05 * rise * rise * sin(2.5 * rise + 1.3 * t + k * 1.7) + 0.02 * sin(9.0 * rise - 2.0 * t + k);
        let width = 0.014 * (1.0 - 0.8 * rise);
        let dx = abs(p.x - root.x - sway) - width;
        let inside = step(0.0, root.y - p.y) * (1.0 - smoothstep(0.97, 1.0, rise));
        let weed = (1.0 - smoothstep(-px, px, dx)) * inside;
        rgb = mix(rgb, vec3<f32>(0.05, 0.3, 0.15) * (0.6 + 0.4 * rise) * exp(-a), weed);
    }
    // a stream of bubbles
    let bq = vec2<f32>(p.x + 0.35, p.y + 0.3 * t) * 9.0;
    let cell = floor(bq.y);
    let h = hash(vec2<f32>(cell, 2.0));
    let bubble = vec2<f32>(bq.x - 0.3 * sin(cell * 1.3 + 2.0 * t), fract(bq.y) - 0.5);
    let br = 0.12 + 0.12 * h;
    let bd = abs(length(bubble) - br);
    let bubble_lit = (1.0 - smoothstep(0.02, 0.02 + px * 9.0, bd)) * step(0.3, h) * step(p.y, ground);
    rgb += vec3<f32>(0.7, 0.9, 1.0) * bubble_lit * 0.6;
    return vec4<f32>(rgb * color, 1.0);
}
