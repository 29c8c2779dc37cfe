// Rain Window: knob a "Rain" 0.4, knob b "Bokeh" 0.4
fn rw109_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// Out-of-focus street lights behind the glass; `sharp` 0 is fully blurred, 1 nearly in focus.
fn rw109_lights(p: vec2<f32>, t: f32, size: f32, sharp: f32) -> vec3<f32> {
    let scale = 4.5;
    let q = p * scale + vec2<f32>(0.03 * t, 0.0);
    let cell = floor(q);
    var rgb = mix(vec3<f32>(0.02, 0.03, 0.07), vec3<f32>(0.06, 0.04, 0.08), 0.5 - p.y);
    for (var j = -1; j <= 1; j = j + 1) {
        for (var i = -1; i <= 1; i = i + 1) {
            let c = cell + vec2<f32>(f32(i), f32(j));
            let h = rw109_hash(c);
            let h2 = rw109_hash(c + 7.7);
            let pos = c + vec2<f32>(h, h2);
            let r = (0.12 + 0.4 * h2 * h2) * mix(size, 0.3, sharp);
            let d = length(q - pos);
            let edge = mix(0.08, 0.015, sharp);
            let disc = 1.0 - smoothstep(r - edge, r + edge, d);
            let rim = (1.0 - smoothstep(0.0, edge + 0.03, abs(d - r))) * 0.35;
            let warm = mix(vec3<f32>(1.0, 0.5, 0.18), vec3<f32>(1.0, 0.8, 0.45), h);
            let cool = mix(vec3<f32>(0.3, 0.55, 1.0), vec3<f32>(0.55, 0.4, 1.0), h);
            let glow = select(warm, cool, h2 > 0.7) * (0.4 + 0.5 * h);
            let present = step(0.4, rw109_hash(c + 2.2));
            let street = 0.3 + 0.7 * smoothstep(-0.45, 0.35, pos.y / scale);
            rgb = rgb + glow * (disc * 0.7 + rim * disc) * present * street;
        }
    }
    return rgb;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    var lens = vec2<f32>(0.0);
    var drop = 0.0;
    // Small droplets stuck to the glass.
    let sq = p * 28.0;
    let sid = floor(sq);
    let sh = rw109_hash(sid + 3.3);
    let spos = sid + 0.5 + (vec2<f32>(sh, rw109_hash(sid + 1.1)) - 0.5) * 0.6;
    let sr = (0.08 + 0.17 * rw109_hash(sid + 5.1)) * (0.6 + 0.8 * a) * step(1.0 - (0.25 + 0.6 * a), sh);
    let sv = (sq - spos) / 28.0;
    let sdist = length(sv);
    let smask = 1.0 - smoothstep(sr / 28.0 - px, sr / 28.0 + px, sdist);
    lens = lens + sv * smask * 9.0;
    drop = max(drop, smask);
    var rim = smoothstep(0.5, 1.0, sdist * 28.0 / max(sr, 1.0e-4)) * smask;
    // Running drops: each column cell holds one drop sliding down with a trail above it.
    let cols = 5.0 + floor(8.0 * a);
    let rows = 2.0;
    let st = vec2<f32>(p.x * cols, p.y * rows);
    let cx = floor(st.x);
    let shift = rw109_hash(vec2<f32>(cx, 2.0)) * 10.0;
    let st2 = vec2<f32>(st.x, st.y - t * 0.08 - shift);
    let id = floor(st2);
    let f = st2 - id - 0.5;
    let hd = rw109_hash(id);
    let present = step(1.0 - (0.3 + 0.7 * a), rw109_hash(id + 9.1));
    let fall = fract(t * (0.25 + 0.2 * hd) + hd);
    let dy = -0.4 + 0.8 * fall * fall * (3.0 - 2.0 * fall);
    let dx = (hd - 0.5) * 0.6 + 0.06 * sin(dy * 9.0 + hd * 20.0);
    let dv = (f - vec2<f32>(dx, dy)) / vec2<f32>(cols, rows);
    let dr = 0.022;
    let dd = length(dv * vec2<f32>(1.0, 0.85));
    let dmask = (1.0 - smoothstep(dr - px, dr + px, dd)) * present;
    lens = lens + dv * 7.0 * dmask;
    drop = max(drop, dmask);
    rim = max(rim, smoothstep(0.5, 1.0, dd / dr) * dmask);
    let spec = exp(-pow(length(dv + vec2<f32>(0.006, 0.007)) / 0.004, 2.0)) * dmask;
    // The trail: a bead of tiny droplets between the drop and the top of the cell.
    let ty = f.y * 10.0;
    let tv = vec2<f32>((f.x - dx) / cols, (fract(ty) - 0.5) / (10.0 * rows));
    let tr = 0.005 * smoothstep(-0.5, dy, f.y) * step(f.y, dy - 0.05);
    let tmask = (1.0 - smoothstep(tr - px, tr + px, length(tv))) * present * step(0.0005, tr);
    lens = lens + tv * 9.0 * tmask;
    drop = max(drop, tmask);
    let size = 0.6 + 1.2 * b;
    var rgb = rw109_lights(p - lens, t, size, drop * 0.5);
    // Drops gather light and show a darker edge; the glass between them is fogged.
    rgb = rgb * (1.0 + 0.5 * drop) * (1.0 - 0.6 * rim) + vec3<f32>(0.02, 0.025, 0.04) * (0.5 + 2.0 * a) * (1.0 - drop);
    rgb = rgb + vec3<f32>(0.05, 0.06, 0.08) * drop * (1.0 - rim) + vec3<f32>(0.7, 0.75, 0.8) * spec;
    return vec4<f32>(rgb * color, 1.0);
}
