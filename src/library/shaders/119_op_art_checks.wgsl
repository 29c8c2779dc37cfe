// Op Art Checks: knob a "Squares" 0.4, knob b "Bulge" 0.5
fn oc119_lens(q: vec2<f32>, c: vec2<f32>, radius: f32, strength: f32) -> vec2<f32> {
    let d = q - c;
    let k = exp(-dot(d, d) / (radius * radius));
    return c + d * (1.0 - strength * k);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let n = 6.0 + 20.0 * a;
    let strength = 0.15 + 0.75 * b;
    // One sphere swells the squares, another one shrinks them; both wander slowly.
    let c1 = vec2<f32>(0.35 * sin(0.31 * t), 0.15 * cos(0.27 * t));
    let c2 = vec2<f32>(-0.55 * cos(0.23 * t + 1.0), 0.25 * sin(0.37 * t + 2.0));
    var q = oc119_lens(p, c1, 0.32, strength);
    q = oc119_lens(q, c2, 0.22, -0.6 * strength);
    let g = q * n + vec2<f32>(0.0, 0.15 * t * n * 0.1);
    let fw = max(length(fwidth(g)) * 0.7071, 1.0e-4);
    let sx = clamp(sin(PI * g.x) / (PI * fw), -1.0, 1.0);
    let sy = clamp(sin(PI * g.y) / (PI * fw), -1.0, 1.0);
    let check = mix(sx * sy, 0.0, smoothstep(0.35, 0.7, fw));
    let paper = vec3<f32>(0.95, 0.93, 0.87);
    let ink = vec3<f32>(0.05, 0.04, 0.06);
    var rgb = mix(ink, paper, 0.5 + 0.5 * check);
    // A soft shadow under the swelling sphere gives it depth.
    let sh = length(p - c1 - vec2<f32>(0.03, 0.03)) / 0.34;
    rgb = rgb * (1.0 - 0.25 * strength * (1.0 - smoothstep(0.9, 1.4, sh)) * smoothstep(0.6, 1.0, sh));
    return vec4<f32>(rgb * color, 1.0);
}
