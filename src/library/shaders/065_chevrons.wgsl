// Chevrons: knob a "Width" 0.4, knob b "Angle" 0.5
// Bold zigzag stripes in a cycling palette march up the picture, their two slopes lit apart
// like folded paper.
fn ch65_colour(i: f32) -> vec3<f32> {
    let k = i - 4.0 * floor(i / 4.0);
    var c = vec3<f32>(0.96, 0.9, 0.78);
    if (k > 2.5) {
        c = vec3<f32>(0.1, 0.13, 0.3);
    } else if (k > 1.5) {
        c = vec3<f32>(0.97, 0.45, 0.2);
    } else if (k > 0.5) {
        c = vec3<f32>(0.08, 0.6, 0.64);
    }
    return c;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let across = 2.5;
    let zx = fract(p.x * across);
    let zig = abs(zx - 0.5) * 2.0;
    let amp = 0.05 + 0.35 * b;
    let freq = 4.0 + 12.0 * (1.0 - a);
    let s = (p.y + zig * amp) * freq + 0.8 * t;
    let w = max(fwidth(s), 1.0e-4);
    let i = floor(s);
    let f = fract(s);
    var rgb = mix(ch65_colour(i), ch65_colour(i + 1.0), smoothstep(1.0 - w, 1.0, f));
    // the two slopes catch the light apart
    let fw = px * across;
    let fold = smoothstep(-fw, fw, zx - 0.5) * (1.0 - smoothstep(1.0 - 2.0 * fw, 1.0, zx));
    rgb *= 0.8 + 0.2 * fold;
    return vec4<f32>(rgb * color, 1.0);
}
