// Synthwave: knob a "Speed" 0.3, knob b "Grid Color" 0.0
// A neon grid rolls towards a striped sunset sun behind wireframe mountains; knob b recolours the grid.

fn sw29_ridge(x: f32) -> f32 {
    let k = abs(fract(x * 1.3) - 0.5) * 0.12 + abs(fract(x * 3.1 + 0.3) - 0.5) * 0.05;
    return k * smoothstep(0.1, 0.6, abs(x));
}

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let px = length(fwidth(p)) * 0.7071;
    let hor = -0.06;
    let grid_hue = fract(0.86 + b * 0.75);
    let grid_col = hsv2rgb(vec3<f32>(grid_hue, 0.8, 1.0));

    // Sky and sun.
    let h = p.y - hor;
    var sky = mix(vec3<f32>(0.95, 0.3, 0.45), vec3<f32>(0.25, 0.05, 0.35), smoothstep(0.0, 0.3, h));
    sky = mix(sky, vec3<f32>(0.04, 0.01, 0.12), smoothstep(0.25, 0.55, h));
    let sc = vec2<f32>(0.0, hor + 0.16);
    let sd = sd_circle(p - sc, 0.2);
    let sun_col = mix(vec3<f32>(1.0, 0.2, 0.55), vec3<f32>(1.0, 0.9, 0.3), smoothstep(sc.y - 0.2, sc.y + 0.2, p.y));
    // Cuts through the lower half, wider towards the bottom, drifting upwards.
    let cy = (sc.y + 0.02 - p.y) / 0.22;
    let cut_w = clamp(cy, 0.0, 1.0) * 0.45;
    let cut_v = abs(fract(p.y * 22.0 - 0.3 * t) - 0.5);
    let cut = smoothstep(cut_w * 0.5 - px * 22.0, cut_w * 0.5 + px * 22.0, cut_v) * step(0.0, cy) + step(cy, 0.0);
    let sun = (1.0 - smoothstep(-px, px, sd)) * mix(1.0, cut, step(0.0, cy));
    sky = mix(sky, sun_col, sun);
    sky += vec3<f32>(1.0, 0.3, 0.5) * exp(-max(sd, 0.0) * 9.0) * 0.25;
    // Stars.
    let st = p * 30.0;
    let scell = floor(st);
    let sdist = length(fract(st) - 0.5);
    sky += vec3<f32>(0.8) * (1.0 - smoothstep(0.04, 0.04 + px * 30.0, sdist)) * step(0.9, hash(scell)) * smoothstep(0.15, 0.35, h);

    // Mountains, outlined in the grid colour.
    let mh = sw29_ridge(p.x);
    let md = h - mh;
    let mountain = 1.0 - smoothstep(-px, px, md);
    let mline = 1.0 - smoothstep(px * 0.5, px * 2.0, abs(md));
    sky = mix(sky, vec3<f32>(0.08, 0.02, 0.15), mountain * step(0.0, h));
    sky += grid_col * mline * 0.8 * step(0.0, h);

    // The floor: perspective grid rolling towards the viewer.
    let m = max(-h, 1.0e-3);
    let z = 0.12 / m;
    let gx = p.x * z * 3.0;
    let gz = z * 3.0 + t * (0.5 + 6.0 * a);
    let wx = fwidth(gx);
    let wz = fwidth(gz);
    let lx = 1.0 - smoothstep(0.0, 1.5 * wx, abs(fract(gx + 0.5) - 0.5) - 0.02);
    let lz = 1.0 - smoothstep(0.0, 1.5 * wz, abs(fract(gz + 0.5) - 0.5) - 0.02);
    let fade_x = 1.0 - smoothstep(0.1, 0.5, wx);
    let fade_z = 1.0 - smoothstep(0.1, 0.5, wz);
    let lines = max(lx * fade_x, lz * fade_z);
    var ground = vec3<f32>(0.05, 0.0, 0.1) + grid_col * lines;
    ground += grid_col * 0.25 * (1.0 - max(fade_x, fade_z) * 0.6) * (1.0 - smoothstep(0.0, 0.2, m));
    ground += vec3<f32>(1.0, 0.4, 0.6) * exp(-m * 18.0) * 0.3;
    let rgb = mix(ground, sky, smoothstep(-px, px, h));
    return vec4<f32>(rgb * color, 1.0);
}
