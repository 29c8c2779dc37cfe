// Iso Cubes: knob a "Scale" 0.4, knob b "Hue" 0.6
// Isometric cubes whose faces catch a light that sweeps across them in waves; knob b shifts the
// hues and quickens the waves.

// Distance from g to the ray from the origin in direction d (only on its forward side).
fn ic42_spoke(g: vec2<f32>, d: vec2<f32>) -> f32 {
    let along = max(dot(g, d), 0.0);
    return length(g - d * along);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let n = 2.0 + 12.0 * a;
    let q = p * n + vec2<f32>(0.05 * t, 0.0);
    let s = vec2<f32>(1.0, 1.7320508);
    let ga = q - s * floor(q / s) - 0.5 * s;
    let qb = q - 0.5 * s;
    let gb = qb - s * floor(qb / s) - 0.5 * s;
    let g = select(gb, ga, dot(ga, ga) < dot(gb, gb));
    let key = round((q - g) * 2.0);
    // Three faces: top between 30 and 150 degrees, then left and right.
    let ang = atan2(-g.y, g.x);
    let deg = fract((ang - 0.5235988) / TAU + 1.0) * 3.0;
    let face = floor(deg);
    let spokes = min(min(ic42_spoke(g, vec2<f32>(0.8660254, -0.5)), ic42_spoke(g, vec2<f32>(-0.8660254, -0.5))),
                     ic42_spoke(g, vec2<f32>(0.0, 1.0)));
    let ed = 0.5 - max(dot(abs(g), vec2<f32>(0.5, 0.8660254)), abs(g.x));
    let edge = min(spokes, ed);
    let pc = px * n;
    let line = 1.0 - smoothstep(0.02 - pc, 0.02 + pc, edge);

    let rate = 0.3 + 1.5 * b;
    let wave = length(q - g) * 0.35 - t * rate + hash(key) * 0.6;
    let light = wave * 2.0;
    let face_ang = face * 2.0943951;
    // Top, left and right keep their order of brightness, so the cubes read as solid; the
    // passing light brightens one face after another.
    let base_lit = select(select(0.38, 0.64, face < 1.5), 1.0, face < 0.5);
    let lit = base_lit * (0.4 + 0.6 * (0.5 + 0.5 * cos(face_ang - light)));
    let hue = fract(0.55 + 0.8 * b + 0.06 * hash(key + 2.0) + 0.05 * face);
    var rgb = hsv2rgb(vec3<f32>(hue, 0.6, lit));
    rgb = mix(rgb, vec3<f32>(0.02, 0.02, 0.05), line);
    return vec4<f32>(rgb * color, 1.0);
}
