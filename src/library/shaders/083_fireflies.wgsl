// Fireflies: knob a "Count" 0.4, knob b "Blink" 0.5
// Fireflies wander over the dark grass of a summer night, glowing and winking out each on its
// own rhythm.
fn ff83_hash(c: vec2<f32>) -> f32 {
    var h = (bitcast<u32>(i32(c.x)) * 0x27d4eb2du) ^ (bitcast<u32>(i32(c.y)) * 0x165667b1u);
    h = (h ^ (h >> 15u)) * 0x85ebca6bu;
    h = h ^ (h >> 13u);
    return f32(h & 0xffffffu) / 16777216.0;
}

fn ff83_layer(p: vec2<f32>, layer: f32, t: f32, a: f32, b: f32) -> f32 {
    let scale = (3.0 + 6.0 * a) * (1.0 + 0.8 * layer);
    let q = p * scale + vec2<f32>(layer * 7.3, layer * 3.1);
    let base = floor(q - 0.5);
    var light = 0.0;
    for (var i = 0; i < 4; i++) {
        let cell = base + vec2<f32>(f32(i & 1), f32(i >> 1u));
        let h1 = ff83_hash(cell + vec2<f32>(layer * 101.0, 0.0));
        let h2 = fract(h1 * 7.31 + 0.37);
        if (h1 < 0.25 + 0.6 * a) {
            let wander = 0.3 * vec2<f32>(sin(t * (0.4 + 0.5 * h2) + h1 * TAU), sin(t * (0.3 + 0.4 * h1) + h2 * TAU + 1.0));
            let fly = cell + 0.5 + wander;
            let d = length(q - fly);
            let rhythm = 0.5 + 0.5 * sin(t * (1.0 + 2.0 * h2) + h1 * 40.0);
            let blink = mix(1.0, 1.6 * smoothstep(0.6, 0.95, rhythm), b);
            light += (exp(-d * 7.0) * 0.8 + exp(-d * d * 700.0) * 1.2) * blink;
        }
    }
    return light;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    var rgb = mix(vec3<f32>(0.02, 0.05, 0.08), vec3<f32>(0.01, 0.03, 0.02), uv.y);
    // grass blades along the bottom
    let blade_x = p.x * 40.0;
    let blade = abs(fract(blade_x) - 0.5);
    let tall = 0.3 + 0.1 * sin(floor(blade_x) * 2.3) + 0.05 * sin(floor(blade_x) * 5.1);
    let tip = 0.5 - tall * (1.0 - blade * 1.6) + 0.01 * sin(t + floor(blade_x));
    let grass = smoothstep(tip - px, tip + px, p.y);
    let far = smoothstep(-px, px, p.y - 0.12 - 0.03 * sin(p.x * 3.0));
    rgb = mix(rgb, vec3<f32>(0.01, 0.04, 0.03), far * 0.7);
    var glow = 0.0;
    for (var layer = 0; layer < 2; layer++) {
        glow += ff83_layer(p, f32(layer), t, a, b) * (1.0 - 0.35 * f32(layer));
    }
    let fly = vec3<f32>(0.75, 1.0, 0.3);
    rgb += fly * glow * 0.8;
    rgb = mix(rgb, vec3<f32>(0.0, 0.02, 0.01) + fly * glow * 0.15, grass);
    return vec4<f32>(rgb * color, 1.0);
}
