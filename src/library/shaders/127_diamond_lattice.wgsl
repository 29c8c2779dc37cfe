// Diamond Lattice: knob a "Scale" 0.4, knob b "Bevel" 0.4
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 3.0 + 10.0 * a;
    // A square grid turned by 45 degrees: every cell is a diamond.
    let q = rot2(p, PI * 0.25) * n + vec2<f32>(0.0, 0.2 * t);
    let fw = length(fwidth(q)) * 0.7071;
    let cell = floor(q);
    let f = q - cell - 0.5;
    let dist = length((cell + 0.5) / n);
    let pulse = 0.5 + 0.5 * sin(2.0 * t - dist * 7.0);
    let half_size = 0.36 + 0.08 * pulse;
    let d = sd_box(f, vec2<f32>(half_size));
    let gem = 1.0 - smoothstep(-fw, fw, d);
    // Four bevelled facets and a flat table in the middle.
    let bevel = 0.04 + 0.3 * b;
    let table = 1.0 - smoothstep(-fw, fw, sd_box(f, vec2<f32>(max(half_size - bevel, 0.02))));
    let light = normalize(vec2<f32>(cos(0.5 * t), sin(0.5 * t)));
    let which = smoothstep(-fw, fw, abs(f.y) - abs(f.x));
    let facet = mix(vec2<f32>(sign(f.x), 0.0), vec2<f32>(0.0, sign(f.y)), which);
    let lit = 0.55 + 0.45 * dot(facet, light);
    let hue = fract(0.6 + 0.15 * dist + 0.1 * pulse + 0.02 * t);
    let base = hsv2rgb(vec3<f32>(hue, 0.65, 1.0));
    var rgb = base * mix(lit, 1.0, table) * (0.55 + 0.45 * pulse);
    let groove = vec3<f32>(0.02, 0.02, 0.04) + base * 0.25 * exp(-max(d, 0.0) * 25.0) * pulse;
    rgb = mix(groove, rgb, gem);
    return vec4<f32>(rgb * color, 1.0);
}
