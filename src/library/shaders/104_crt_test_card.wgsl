// CRT Test Card: knob a "Curvature" 0.4, knob b "Roll" 0.3
// Colour bar i (0..6): white, yellow, cyan, green, magenta, red, blue at 75 %.
fn ct104_bar(i: f32) -> vec3<f32> {
    let code = 7.0 - clamp(i, 0.0, 6.0);
    let g = floor(code / 4.0);
    let r = floor(code / 2.0) - 2.0 * g;
    let bl = code - 2.0 * floor(code / 2.0);
    return vec3<f32>(r, g, bl) * 0.75;
}

fn ct104_line(d: f32, w: f32, fw: f32) -> f32 {
    return 1.0 - smoothstep(w - fw, w + fw, abs(d));
}

fn ct104_card(c: vec2<f32>, px: f32) -> vec3<f32> {
    // Background grid.
    let g = c * 10.0;
    let gd = abs(fract(g + 0.5) - 0.5) / 10.0;
    var rgb = mix(vec3<f32>(0.38), vec3<f32>(0.92), ct104_line(min(gd.x, gd.y), 0.003, px));
    // Inside the circle: colour bars, a grey scale and gratings of rising frequency.
    let across = (c.x + 0.36) / 0.72;
    let xb = across * 7.0;
    let wb = fwidth(xb);
    let ib = floor(xb);
    let bars = mix(ct104_bar(ib), ct104_bar(ib + 1.0), smoothstep(1.0 - wb, 1.0, xb - ib));
    let xg = across * 6.0;
    let ig = floor(xg);
    let greys = vec3<f32>(mix(ig / 5.0, (ig + 1.0) / 5.0, smoothstep(1.0 - fwidth(xg), 1.0, xg - ig)));
    let freq = 12.0 + 16.0 * clamp(floor(across * 4.0), 0.0, 3.0);
    let ph = c.x * freq * TAU;
    let fade = 1.0 - smoothstep(0.8, 2.0, fwidth(c.x) * freq * TAU);
    let gratings = vec3<f32>(0.5 + 0.45 * sin(ph) * fade);
    var inner = select(select(gratings, greys, c.y < 0.1), bars, c.y < -0.06);
    let cross = min(ct104_line(c.x, 0.002, px) + ct104_line(c.y, 0.002, px), 1.0);
    inner = mix(inner, vec3<f32>(0.95), cross * 0.8);
    let r = length(c);
    rgb = mix(rgb, inner, 1.0 - smoothstep(0.36 - px, 0.36 + px, r));
    rgb = mix(rgb, vec3<f32>(0.95), ct104_line(r - 0.36, 0.005, px));
    return rgb;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let k = 0.05 + 0.5 * a;
    let q = p * (1.0 + k * dot(p, p));
    let screen = sd_box(q, vec2<f32>(0.76, 0.42)) - 0.04;
    let mask = 1.0 - smoothstep(-px * 1.5, px * 1.5, screen);
    // Vertical hold drifting: the picture rolls through a black bar.
    let roll = b * fract(0.23 * t);
    let f = fract((q.y + 0.46) / 0.92 + roll);
    let yy = f * 0.92 - 0.46;
    let xx = q.x + b * 0.006 * sin(q.y * 37.0 + 23.0 * t);
    let hold = smoothstep(0.0, 0.05, f) * (1.0 - smoothstep(0.95, 1.0, f));
    let spx = px * (1.0 + 2.0 * k * dot(p, p));
    var rgb = ct104_card(vec2<f32>(xx, yy), spx);
    rgb = rgb * mix(1.0, hold, step(0.001, b));
    // Scan lines, a slow bright band and a little snow.
    let lines = yy * 170.0;
    let scan_fade = 1.0 - smoothstep(0.35, 0.6, fwidth(lines));
    rgb = rgb * (1.0 - 0.3 * scan_fade * (0.5 + 0.5 * cos(lines * TAU)));
    let bd = fract(0.5 * yy - 0.13 * t) - 0.5;
    let band = exp(-bd * bd * 60.0);
    rgb = rgb * (0.92 + 0.15 * band);
    let frame_n = fract(floor(30.0 * t) * 0.0731) * 97.0;
    let snow = hash(floor(q * vec2<f32>(320.0, 200.0)) + frame_n) - 0.5;
    rgb = rgb + snow * 0.07;
    rgb = rgb * (1.0 - 0.8 * dot(q, q)) * vec3<f32>(0.95, 1.0, 0.97);
    let bezel = vec3<f32>(0.03, 0.03, 0.035) * (1.0 - length(p));
    return vec4<f32>(mix(bezel, rgb, mask) * color, 1.0);
}
