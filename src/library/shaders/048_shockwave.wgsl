// Shockwave: knob a "Force" 0.5, knob b "Echoes" 0.4
// Each beat fires a ring from the centre that bends a field of dots as it passes; the rings of
// the last few beats travel on, wider and fainter.
fn sw48_dots(q: vec2<f32>, px: f32) -> f32 {
    let n = 14.0;
    let g = fract(q * n) - 0.5;
    let w = px * n;
    return 1.0 - smoothstep(0.11 - w, 0.11 + w, length(g));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let ph = fract(beat);
    let r = length(p);
    let dir = p / max(r, 1.0e-4);
    let force = 0.25 + 1.5 * a;
    let echoes = 1.0 + floor(b * 4.99);
    var bend = 0.0;
    var lit = 0.0;
    var glow = vec3<f32>(0.0);
    for (var i = 0; i < 5; i++) {
        let k = f32(i);
        if (k >= echoes) {
            break;
        }
        let age = ph + k;
        let width = 0.02 + 0.035 * age;
        let x = (r - 0.5 * age) / width;
        let env = exp(-x * x);
        let fade = exp(-0.9 * age) * force;
        bend += fade * 0.05 * x * env;
        lit += fade * env;
        let hue = 0.55 + 0.12 * k + 0.03 * t;
        glow += hsv2rgb(vec3<f32>(hue, 0.65, 1.0)) * fade * 0.7 * env;
        // a hot front split into its colours
        let split = 0.35 * width;
        let xr = (r - 0.5 * age - split) / width;
        let xb = (r - 0.5 * age + split) / width;
        glow += vec3<f32>(exp(-xr * xr * 12.0), exp(-x * x * 12.0), exp(-xb * xb * 12.0)) * fade * 0.8;
    }
    let q = rot2(p - dir * bend, 0.05 * t);
    let dots = sw48_dots(q, px);
    let base = mix(vec3<f32>(0.02, 0.03, 0.08), vec3<f32>(0.06, 0.02, 0.1), uv.y);
    var rgb = base + dots * (vec3<f32>(0.12, 0.18, 0.35) + 0.8 * lit * vec3<f32>(0.7, 0.9, 1.0));
    rgb += glow;
    let flash = pow(1.0 - ph, 6.0);
    rgb += vec3<f32>(1.0, 0.9, 0.8) * flash * force * exp(-r * r * 40.0);
    return vec4<f32>(rgb * color, 1.0);
}
