// Woven Bands: knob a "Bands" 0.4, knob b "Gap" 0.3
fn wb122_band(f: f32, half_w: f32, fw: f32) -> f32 {
    return 1.0 - smoothstep(half_w - fw, half_w + fw, abs(f - 0.5));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 4.0 + 14.0 * a;
    let q = rot2(p, 0.3 + 0.05 * sin(0.2 * t)) * n;
    let fw = length(fwidth(q)) * 0.7071;
    let cell = floor(q);
    let f = q - cell;
    let half_w = 0.5 * (1.0 - (0.04 + 0.5 * b));
    let horiz = wb122_band(f.y, half_w, fw);
    let vert = wb122_band(f.x, half_w, fw);
    // Over and under alternate like a plain weave.
    let h_on_top = fract((cell.x + cell.y) * 0.5) < 0.25;
    // Threads run along each band and slide, rows and columns in opposite directions.
    let row_dir = select(-1.0, 1.0, fract(cell.y * 0.5) < 0.25);
    let col_dir = select(-1.0, 1.0, fract(cell.x * 0.5) < 0.25);
    let fine = 0.1 * (1.0 - smoothstep(0.04, 0.1, fw));
    let h_thread = 0.9 + fine * sin((q.x + row_dir * 0.4 * t) * TAU * 6.0);
    let v_thread = 0.9 + fine * sin((q.y + col_dir * 0.4 * t) * TAU * 6.0);
    // Each band rises over one crossing and dips under the next.
    let h_rise = 0.68 + 0.32 * cos(PI * (q.x - 0.5)) * row_dir;
    let v_rise = 0.68 - 0.32 * cos(PI * (q.y - 0.5)) * col_dir;
    let h_round = sqrt(clamp(1.0 - pow(abs(f.y - 0.5) / half_w, 2.0), 0.0, 1.0));
    let v_round = sqrt(clamp(1.0 - pow(abs(f.x - 0.5) / half_w, 2.0), 0.0, 1.0));
    let h_col = hsv2rgb(vec3<f32>(fract(0.02 + 0.04 * sin(cell.y * 1.3 + 0.3 * t)), 0.75, 0.95)) * h_thread * h_rise * (0.45 + 0.55 * h_round);
    let v_col = hsv2rgb(vec3<f32>(fract(0.55 + 0.05 * sin(cell.x * 1.1 - 0.25 * t)), 0.65, 0.9)) * v_thread * v_rise * (0.45 + 0.55 * v_round);
    // The band passing under is shaded close to the band on top.
    let h_shadowed = h_col * (0.55 + 0.45 * smoothstep(half_w, half_w + 0.15, abs(f.x - 0.5)));
    let v_shadowed = v_col * (0.55 + 0.45 * smoothstep(half_w, half_w + 0.15, abs(f.y - 0.5)));
    var rgb = vec3<f32>(0.02, 0.015, 0.03);
    if (h_on_top) {
        rgb = mix(rgb, v_shadowed, vert);
        rgb = mix(rgb, h_col, horiz);
    } else {
        rgb = mix(rgb, h_shadowed, horiz);
        rgb = mix(rgb, v_col, vert);
    }
    return vec4<f32>(rgb * color, 1.0);
}
