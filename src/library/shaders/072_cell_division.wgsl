// Cell Division: knob a "Cells" 0.4, knob b "Stain" 0.5
// Cells under the microscope grow, pinch in two and part, each on its own clock; the stain
// goes from phase-contrast grey to fluorescent colour.
fn cd72_smin(a: f32, b: f32, k: f32) -> f32 {
    let h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return mix(b, a, h) - k * h * (1.0 - h);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let scale = 2.5 + 5.0 * a;
    var q = p * scale + vec2<f32>(0.03 * t, 0.0);
    // every other row shifted by half a cell, like a packed culture
    q.x += 0.5 * fract(floor(q.y) * 0.5) * 2.0;
    let cell = floor(q);
    let h1 = hash(cell);
    let h2 = hash(cell + 4.7);
    let f = fract(q) - 0.5 - (vec2<f32>(h1, h2) - 0.5) * 0.16;
    let phase = fract(0.12 * t + h1);
    let axis = vec2<f32>(cos(h2 * TAU), sin(h2 * TAU));
    // grow, then pinch into two daughters that part and fade as the next cell comes up
    let split = smoothstep(0.45, 0.9, phase);
    let sep = 0.2 * split;
    let size = (0.2 + 0.06 * smoothstep(0.0, 0.45, phase) - 0.05 * split) * (0.85 + 0.25 * fract(h2 * 5.7));
    let c1 = axis * sep;
    let d1 = length(f - c1) - size;
    let d2 = length(f + c1) - size;
    let wobble = 0.012 * sin(atan2(f.y, f.x) * 3.0 + t * (1.0 + h1) + h2 * 9.0);
    let d = cd72_smin(d1, d2, 0.12 * (1.0 - split) + 0.01) + wobble;
    let fade = smoothstep(0.0, 0.08, phase) * (1.0 - smoothstep(0.92, 1.0, phase));
    let w = px * scale;
    let body = (1.0 - smoothstep(-w, w, d)) * fade;
    let membrane = (1.0 - smoothstep(0.0, 0.025 + w, abs(d))) * fade;
    let nd = min(length(f - c1 * 1.1), length(f + c1 * 1.1)) - (0.07 - 0.02 * split);
    let nucleus = (1.0 - smoothstep(-w, w, nd)) * fade;
    let grain = 0.5 + 0.5 * sin(length(f - c1 * 0.5) * 80.0 + h1 * 20.0 + t);
    // phase contrast: grey field, bright halo, dark body
    var phase_rgb = vec3<f32>(0.55, 0.58, 0.6);
    phase_rgb = mix(phase_rgb, vec3<f32>(0.32, 0.35, 0.38) + 0.04 * grain, body);
    phase_rgb = mix(phase_rgb, vec3<f32>(0.9, 0.92, 0.95), membrane);
    phase_rgb = mix(phase_rgb, vec3<f32>(0.2, 0.22, 0.25), nucleus * 0.8);
    // fluorescence: black field, green membrane, blue nucleus, faint red body
    var fluo = vec3<f32>(0.0);
    fluo += vec3<f32>(0.35, 0.05, 0.15) * body * (0.8 + 0.1 * grain);
    fluo += vec3<f32>(0.2, 1.0, 0.35) * membrane;
    fluo = mix(fluo, vec3<f32>(0.25, 0.4, 1.0), nucleus);
    let rgb = mix(phase_rgb, fluo, b);
    return vec4<f32>(rgb * color, 1.0);
}
