// Honeycomb: knob a "Scale" 0.4, knob b "Glow" 0.5
// Wax cells full of amber honey, lit from within by slow waves; knob b sets the glow.

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let px = length(fwidth(p)) * 0.7071;
    let n = 3.0 + 14.0 * a;
    let q = p * n + vec2<f32>(0.0, 0.12 * t);
    let s = vec2<f32>(1.0, 1.7320508);
    let h = s * 0.5;
    let ga = q - s * floor(q / s) - h;
    let qb = q - h;
    let gb = qb - s * floor(qb / s) - h;
    let g = select(gb, ga, dot(ga, ga) < dot(gb, gb));
    let id = q - g;
    // Cell key for the hash: whole numbers, free of rounding noise.
    let key = round(id * 2.0);
    let ed = 0.5 - max(dot(abs(g), vec2<f32>(0.5, 0.8660254)), abs(g.x));
    let pc = px * n;

    let wall = 0.055;
    let inside = smoothstep(wall - pc, wall + pc, ed);
    let wave = 0.5 + 0.5 * sin(length(id) * 0.9 - 1.6 * t + 2.0 * hash(key));
    let glow = wave * wave * (0.2 + 1.3 * b);
    let depth = smoothstep(wall, 0.45, ed);
    var honey = mix(vec3<f32>(0.55, 0.22, 0.02), vec3<f32>(1.0, 0.62, 0.12), depth * 0.6 + 0.2 * hash(key + 3.0));
    honey *= 0.55 + glow;
    let spec = exp(-dot(g - vec2<f32>(-0.14, 0.16), g - vec2<f32>(-0.14, 0.16)) * 60.0);
    honey += vec3<f32>(1.0, 0.9, 0.6) * spec * 0.45;
    // Wax walls, with a bevel catching light from the upper left.
    let bevel = clamp(dot(normalize(g + 1.0e-4), vec2<f32>(-0.6, 0.8)), -1.0, 1.0);
    let waxc = vec3<f32>(0.95, 0.78, 0.38) * (0.6 + 0.3 * bevel) * (0.7 + 0.3 * smoothstep(0.0, wall, ed));
    var rgb = mix(waxc, honey, inside);
    rgb += vec3<f32>(1.0, 0.6, 0.15) * glow * 0.25 * (1.0 - inside);
    return vec4<f32>(rgb * color, 1.0);
}
