// City Skyline: knob a "Speed" 0.3, knob b "Lights" 0.5
fn cs107_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// One row of buildings standing on y = 0: coverage in w, colour in rgb.
fn cs107_row(x: f32, y: f32, layer: f32, t: f32, lights: f32, px: f32) -> vec4<f32> {
    let dens = 9.0 - 2.5 * layer;
    let xs = x * dens;
    let i = floor(xs);
    let fx = xs - i;
    let h1 = cs107_hash(vec2<f32>(i, layer * 7.1));
    let h2 = cs107_hash(vec2<f32>(i + 0.5, layer * 3.3 + 1.0));
    let height = 0.06 + (0.14 + 0.16 * layer) * h1 + 0.12 * h2 * h2;
    let gap = 0.04 + 0.12 * h2;
    let dx = min(fx - gap, 1.0 - gap - fx) / dens;
    let dy = height - y;
    let body = smoothstep(-px, px, min(dx, dy)) * step(0.0, y + px);
    // An antenna with a blinking light on some roofs.
    let has_mast = step(0.7, h2);
    let mast = (1.0 - smoothstep(0.0007, 0.0007 + px, abs(fx - 0.5) / dens)) * step(y, height + 0.05) * step(height, y) * has_mast;
    let beacon_d = length(vec2<f32>((fx - 0.5) / dens, y - height - 0.05));
    let beacon = (1.0 - smoothstep(0.0, 0.006, beacon_d)) * has_mast * step(0.5, fract(0.7 * t + h1));
    // Windows on a grid; some flicker on and off.
    let cols = 3.0 + floor(h1 * 4.0);
    let wx = (fx - gap) / (1.0 - 2.0 * gap) * cols;
    let wy = y * (55.0 - 8.0 * layer);
    let cell = vec2<f32>(floor(wx), floor(wy));
    let f = vec2<f32>(fract(wx), fract(wy)) - 0.5;
    let wpx = vec2<f32>(px * dens * cols / (1.0 - 2.0 * gap), px * (55.0 - 8.0 * layer));
    let win = (1.0 - smoothstep(0.3 - wpx.x, 0.3 + wpx.x, abs(f.x))) * (1.0 - smoothstep(0.3 - wpx.y, 0.3 + wpx.y, abs(f.y)));
    let on_h = cs107_hash(cell + vec2<f32>(i * 13.0, layer * 5.0 + floor(0.25 * t + h2 * 9.0) * 0.01));
    let lit = step(on_h, lights * 0.85) * step(y, height - 0.01) * step(0.005, y);
    let warm = mix(vec3<f32>(1.0, 0.8, 0.45), vec3<f32>(0.7, 0.85, 1.0), step(0.8, fract(on_h * 7.3)));
    let shade_l = mix(vec3<f32>(0.09, 0.08, 0.17), vec3<f32>(0.02, 0.02, 0.05), layer / 2.0);
    let fade = 1.0 - smoothstep(0.3, 0.6, wpx.y);
    let rgb = shade_l + warm * win * lit * fade * (0.6 + 0.2 * layer) + warm * lit * (1.0 - fade) * 0.15;
    let cover = max(body, mast);
    return vec4<f32>(rgb * body + vec3<f32>(0.05, 0.05, 0.08) * mast + vec3<f32>(1.0, 0.2, 0.15) * beacon, max(cover, beacon));
}

fn cs107_city(x: f32, y: f32, t: f32, speed: f32, lights: f32, px: f32, sky: vec3<f32>) -> vec3<f32> {
    var rgb = sky;
    for (var l = 0; l < 3; l = l + 1) {
        let layer = f32(l);
        let row = cs107_row(x + t * speed * (0.3 + 0.7 * layer) + layer * 3.7, y, layer, t, lights, px);
        let haze = mix(0.55, 0.0, layer / 2.0);
        rgb = mix(rgb, mix(row.rgb, sky, haze), clamp(row.w, 0.0, 1.0));
    }
    return rgb;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let y = -p.y;
    let water = -0.22;
    let speed = 0.02 + 0.25 * a;
    let h = clamp((y - water) / 0.75, 0.0, 1.0);
    var sky = mix(vec3<f32>(0.3, 0.1, 0.3), vec3<f32>(0.01, 0.02, 0.07), sqrt(h));
    let moon_d = length(p - vec2<f32>(0.5, -0.32));
    sky = sky + vec3<f32>(1.0, 0.95, 0.85) * (1.0 - smoothstep(0.045 - px, 0.045 + px, moon_d))
        + vec3<f32>(0.3, 0.3, 0.4) * exp(-moon_d * 12.0) * 0.5;
    let sc = floor(p * 90.0);
    let star = step(0.993, hash(sc)) * (1.0 - smoothstep(0.15 - 90.0 * px, 0.15 + 90.0 * px, length(fract(p * 90.0) - 0.5))) * h;
    sky = sky + vec3<f32>(0.8) * star * (0.6 + 0.4 * sin(4.0 * t + hash(sc) * 50.0));
    // The river mirrors the city, broken up by ripples; above and below share one pass through
    // the buildings, looked up at the pixel itself or at its mirror image.
    let above = y >= water;
    let depth = water - y;
    let ripple = sin(depth * 260.0 / (0.3 + depth * 6.0) - 2.0 * t) * 0.004 * (0.3 + 10.0 * depth);
    let cx = select(p.x + ripple, p.x, above);
    let cy = select(depth * 1.1, y - water, above);
    let city = cs107_city(cx, cy, t, speed, b, select(px * 3.0, px, above), sky);
    let rgb = select(city * vec3<f32>(0.45, 0.5, 0.65) + vec3<f32>(0.0, 0.01, 0.03), city, above);
    return vec4<f32>(rgb * color, 1.0);
}
