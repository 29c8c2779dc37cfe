// Aurora: knob a "Flow" 0.4, knob b "Height" 0.5
// Curtains of northern lights ripple over dark hills under the stars; knob b raises the curtains.

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let px = length(fwidth(p)) * 0.7071;
    let flow = 0.15 + 1.2 * a;
    var rgb = mix(vec3<f32>(0.02, 0.05, 0.1), vec3<f32>(0.0, 0.0, 0.02), smoothstep(-0.4, 0.5, p.y));
    // Stars, one per cell, twinkling.
    let sc = p * 40.0;
    let cell = floor(sc);
    let sd = length(fract(sc) - 0.5 - (vec2<f32>(hash(cell), hash(cell + 2.1)) - 0.5) * 0.6);
    let tw = 0.6 + 0.4 * sin(t * 3.0 + 30.0 * hash(cell + 4.0));
    rgb += vec3<f32>(0.8, 0.85, 1.0) * (1.0 - smoothstep(0.03, 0.03 + px * 40.0, sd)) * step(0.75, hash(cell + 7.0)) * tw * 0.7;

    let height = 0.08 + 0.32 * b;
    for (var i = 0; i < 4; i++) {
        let fi = f32(i);
        let x = p.x * (1.0 + 0.25 * fi) + fi * 1.7;
        let base = -0.12 + 0.07 * fi + 0.09 * sin(x * 2.1 + t * 0.3 * flow * (1.0 + 0.4 * fi))
            + 0.04 * sin(x * 5.3 - t * 0.5 * flow) + 0.02 * sin(x * 11.0 + t * flow);
        let dy = p.y - base;
        let up = exp(-max(dy, 0.0) / height);
        let edge = smoothstep(-0.03, 0.005, dy);
        let rays = 0.55 + 0.45 * sin(x * 43.0 + 2.5 * sin(x * 7.0 + t * flow * 0.7) + t * flow * 0.4);
        let k = clamp(dy / height, 0.0, 1.0);
        let tint = mix(vec3<f32>(0.15, 1.0, 0.45), vec3<f32>(0.75, 0.2, 0.9), smoothstep(0.2, 1.0, k + 0.25 * fi / 3.0));
        // Each curtain brightens and fades along its length.
        let env = smoothstep(0.1, 0.9, 0.5 + 0.5 * sin(x * 1.4 + t * 0.25 * flow + fi * 2.1));
        rgb += tint * up * edge * rays * env * (0.75 - 0.12 * fi);
    }
    let hill = -0.36 + 0.045 * sin(p.x * 3.1 + 0.5) + 0.025 * sin(p.x * 7.7 + 1.3) + 0.01 * sin(p.x * 19.0);
    let land = 1.0 - smoothstep(-px, px, p.y - hill);
    rgb = mix(rgb, vec3<f32>(0.005, 0.01, 0.015), land);
    return vec4<f32>(rgb * color, 1.0);
}
