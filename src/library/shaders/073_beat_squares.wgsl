// Beat Squares: knob a "Grid" 0.4, knob b "Random" 0.5
// A grid of rounded squares that jump and flare on every beat, either in a ripple from the
// centre or in a scattered order, each throwing off a fading outline.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let n = 4.0 + floor(10.0 * a);
    let q = rot2(p, 0.05 * sin(0.3 * t)) * n;
    let cell = floor(q) + 0.5;
    let f = q - cell;
    let dist = length(cell) / n;
    let h = hash(cell + vec2<f32>(floor(beat) * 0.37, 0.0));
    let delay = mix(dist * 0.6, h * 0.6, b);
    let ph = fract(beat - delay);
    let hit = pow(1.0 - ph, 3.0);
    let size = 0.2 + 0.18 * hit;
    let spin = hit * 0.6 * (h - 0.5);
    let local = rot2(f, spin);
    let w = px * n;
    let d = sd_box(local, vec2<f32>(size)) - 0.06;
    let fill = 1.0 - smoothstep(-w, w, d);
    let ring_r = size + 0.06 + 0.2 * ph;
    let ring = (1.0 - smoothstep(0.012, 0.012 + w, abs(sd_box(f, vec2<f32>(ring_r)) - 0.06))) * (1.0 - ph) * step(ring_r, 0.47);
    let hue = fract(0.55 + 0.3 * dist + 0.08 * floor(beat) + 0.02 * t);
    let base = hsv2rgb(vec3<f32>(hue, 0.7, 0.45 + 0.55 * hit));
    var rgb = vec3<f32>(0.02, 0.02, 0.04) + hsv2rgb(vec3<f32>(hue, 0.8, 0.2)) * exp(-max(d, 0.0) * 8.0) * hit;
    rgb = mix(rgb, base + vec3<f32>(0.3) * hit * hit, fill);
    rgb += hsv2rgb(vec3<f32>(hue, 0.5, 1.0)) * ring * 0.8;
    return vec4<f32>(rgb * color, 1.0);
}
