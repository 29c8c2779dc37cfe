// Rainfall: knob a "Intensity" 0.5, knob b "Slant" 0.3
// Rain pours over a dim city at night in three layers of depth; drops ring out on the wet
// street, the far lights blur in the wet air and now and then lightning flickers.
fn rf57_streaks(p: vec2<f32>, layer: f32, t: f32, a: f32, px: f32) -> f32 {
    let size = vec2<f32>(0.035, 0.2) * (1.0 - 0.25 * layer);
    let col = floor(p.x / size.x);
    let speed = 2.2 - 0.5 * layer;
    let y = p.y / size.y - t * speed / size.y * 0.5 + hash(vec2<f32>(col, layer)) * 10.0;
    let cell = vec2<f32>(col, floor(y));
    let h = hash(cell + layer * 19.0);
    let present = step(1.0 - (0.08 + 0.5 * a), h);
    let fx = (fract(p.x / size.x) - 0.2 - 0.6 * hash(cell + 7.0)) * size.x;
    let fy = fract(y);
    // a thin line keeps its weight when it is narrower than a pixel
    let w = 0.0009 + 0.0005 * (2.0 - layer);
    let line = clamp((w + 0.5 * px - abs(fx)) / px, 0.0, 1.0) * min(1.0, 2.0 * w / px + 0.25);
    let streak = smoothstep(0.0, 0.5, fy) * (1.0 - smoothstep(0.6, 0.9, fy));
    return line * streak * present * (0.5 + 0.5 * fract(h * 13.0));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let horizon = 0.2;
    let flash_on = step(0.93, hash(vec2<f32>(floor(t * 1.5), 3.0)));
    let flash = flash_on * exp(-fract(t * 1.5) * 7.0);
    var rgb = mix(vec3<f32>(0.05, 0.06, 0.09), vec3<f32>(0.16, 0.17, 0.22), smoothstep(-0.5, horizon, p.y));
    // blurred lights of the far street
    let lc = floor(p.x * 4.0);
    let lh = hash(vec2<f32>(lc, 1.0));
    let lx = (fract(p.x * 4.0) - 0.3 - 0.4 * fract(lh * 7.0)) * 0.25;
    let light_pos = vec2<f32>(lx, p.y - horizon + 0.06 + 0.1 * lh);
    let bokeh = exp(-dot(light_pos, light_pos) * (250.0 + 500.0 * fract(lh * 3.0)));
    let light_col = hsv2rgb(vec3<f32>(0.08 + 0.5 * step(0.7, lh), 0.7, 1.0));
    rgb += light_col * bokeh * 0.6;
    if (p.y > horizon) {
        // the wet street: reflected lights and rings from falling drops
        let depth = p.y - horizon;
        let refl = vec2<f32>(lx, (depth - 0.06 - 0.1 * lh) * 0.3);
        rgb += light_col * exp(-dot(refl, refl) * 400.0) * 0.35 * (1.0 + 0.5 * sin(p.y * 200.0 / (depth + 0.3) + t * 4.0));
        let z = 0.12 / depth;
        let g = vec2<f32>(p.x * z, z) * 6.0;
        let cell = floor(g);
        let f = fract(g) - 0.5;
        let h = hash(cell);
        let phase = fract(t * (0.8 + 0.6 * h) + h * 5.0);
        let d = length(f - (vec2<f32>(hash(cell + 3.0), hash(cell + 5.0)) - 0.5) * 0.4);
        let gap = (d - 0.45 * phase) * 18.0;
        let ring = exp(-gap * gap) * (1.0 - phase) * step(1.0 - (0.3 + 0.6 * a), h);
        rgb += vec3<f32>(0.45, 0.5, 0.6) * ring * (1.0 - smoothstep(1.0, 4.0, z)) * 0.8;
        rgb = mix(rgb, rgb * vec3<f32>(0.7, 0.75, 0.9), 0.4);
    }
    let slant = b * 0.7;
    let rp = rot2(p, slant);
    var rain = 0.0;
    for (var i = 0; i < 3; i++) {
        let layer = f32(i);
        rain += rf57_streaks(rp + vec2<f32>(layer * 0.37, 0.0), layer, t, a, px) * (0.9 - 0.25 * layer);
    }
    rgb += vec3<f32>(0.6, 0.65, 0.75) * rain;
    rgb += vec3<f32>(0.7, 0.75, 0.95) * flash * (0.6 - 0.3 * uv.y);
    return vec4<f32>(rgb * color, 1.0);
}
