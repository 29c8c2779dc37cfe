// Twilight City: knob a "Speed" 0.3, knob b "Sky Hue" 0.0
// Three rows of skyscrapers drift past at their own depths under a dusk sky with a moon and the
// first stars; windows light up and go dark one by one.
// One row of buildings at a depth of 0 (far) to 2 (near): its coverage and its window light.
fn tw55_row(x: f32, y: f32, layer: f32, t: f32, px: f32) -> vec2<f32> {
    let width = 0.04 + 0.03 * layer;
    let c = floor(x / width);
    let h1 = hash(vec2<f32>(c, layer * 7.0));
    let h2 = hash(vec2<f32>(c + 0.5, layer * 3.0));
    let top = -0.15 - 0.07 * layer + (0.25 - 0.03 * layer) * h1 * h1 + 0.04 * h2;
    let f = fract(x / width);
    let inset = 0.04 + 0.12 * h2;
    let ew = px / width;
    let side = smoothstep(inset - ew, inset + ew, f) * (1.0 - smoothstep(1.0 - inset - ew, 1.0 - inset + ew, f));
    // a thin spire on some of the tallest
    let spire = select(0.0, 1.0 - smoothstep(0.004 - px, 0.004 + px, abs(f - 0.5) * width), h2 > 0.75 && h1 > 0.6);
    let roof = 1.0 - smoothstep(top - px, top + px, y);
    let mast = spire * (1.0 - smoothstep(top + 0.05 - px, top + 0.05 + px, y));
    let cover = max(side * roof, mast);
    // windows
    let freq = vec2<f32>(1.0 / width * 6.0, 70.0 - 12.0 * layer);
    let wc = floor(vec2<f32>(x, y) * freq);
    let wf = fract(vec2<f32>(x, y) * freq) - 0.5;
    let ww = px * freq;
    let pane = (1.0 - smoothstep(0.28 - ww.x, 0.28 + ww.x, abs(wf.x))) * (1.0 - smoothstep(0.3 - ww.y, 0.3 + ww.y, abs(wf.y)));
    let hw = hash(wc + vec2<f32>(layer * 11.0, floor(0.25 * t + hash(wc) * 7.0)));
    let lit = select(0.0, 1.0, hw > 0.62) * pane * side * step(y, top - 0.015);
    return vec2<f32>(cover, lit);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let q = vec2<f32>(p.x, -p.y);
    let height = clamp(q.y + 0.5, 0.0, 1.0);
    let top_hue = fract(0.68 + b);
    let low_hue = fract(0.02 + b);
    var rgb = mix(hsv2rgb(vec3<f32>(low_hue, 0.75, 1.0)), hsv2rgb(vec3<f32>(fract(0.85 + b), 0.6, 0.55)), smoothstep(0.0, 0.45, height));
    rgb = mix(rgb, hsv2rgb(vec3<f32>(top_hue, 0.8, 0.18)), smoothstep(0.35, 1.0, height));
    // stars and the moon
    let cell = floor(q * 50.0);
    let h = hash(cell);
    let star = (1.0 - smoothstep(0.05, 0.1 + px * 50.0, length(fract(q * 50.0) - 0.5))) * step(0.9, h);
    rgb += vec3<f32>(star * (0.6 + 0.4 * sin(2.0 * t + h * 50.0))) * smoothstep(0.45, 0.9, height);
    let moon_c = vec2<f32>(0.5, 0.3);
    let moon = 1.0 - smoothstep(-px, px, max(sd_circle(q - moon_c, 0.06), -sd_circle(q - moon_c - vec2<f32>(0.025, 0.015), 0.055)));
    rgb += vec3<f32>(1.0, 0.95, 0.8) * 0.12 * exp(-length(q - moon_c) * 8.0);
    rgb = mix(rgb, vec3<f32>(1.0, 0.96, 0.85), moon);
    let speed = 0.05 + 0.6 * a;
    for (var i = 0; i < 3; i++) {
        let layer = f32(i);
        let x = q.x + t * speed * (0.3 + 0.45 * layer) + layer * 13.7;
        let row = tw55_row(x, q.y, layer, t, px);
        let wall = mix(rgb, vec3<f32>(0.02, 0.015, 0.05), 0.45 + 0.25 * layer);
        let windows = vec3<f32>(1.0, 0.8, 0.45) * (0.3 + 0.35 * layer);
        rgb = mix(rgb, wall + windows * row.y, row.x);
    }
    return vec4<f32>(rgb * color, 1.0);
}
