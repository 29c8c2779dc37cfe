// Speed Lines: knob a "Lines" 0.5, knob b "Focus" 0.4
// Comic-book speed lines burst from a clear centre, flickering on every frame of the drawing
// and streaming outward.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let centre = 0.03 * vec2<f32>(sin(1.3 * t), cos(0.9 * t));
    let q = p - centre;
    let r = max(length(q), 1.0e-3);
    let turns = atan2(q.y, q.x) / TAU + 0.5;
    let n = 60.0 + floor(220.0 * a);
    let x = turns * n;
    let cell = floor(x);
    let f = fract(x) - 0.5;
    // redrawn twelve times a second like hand-drawn frames
    let frame = floor(t * 12.0);
    let h1 = hash(vec2<f32>(cell, frame));
    let h2 = hash(vec2<f32>(cell + 0.5, frame * 1.3));
    let focus = 0.08 + 0.45 * b;
    let start = focus + 0.25 * h2;
    let grow = smoothstep(start, start + 0.35, r);
    let half_width = (0.12 + 0.3 * h1) * grow;
    let blur = px * n / (TAU * r);
    let line = (1.0 - smoothstep(half_width - blur, half_width + blur, abs(f))) * step(0.35, h1) * smoothstep(start, start + 0.08, r);
    // dashes streaming outward
    let dash = smoothstep(0.15, 0.3, fract(r * 2.5 - 2.0 * t + h2 * 7.0));
    let ink = line * mix(1.0, dash, 0.5 * step(0.7, h2));
    let hue = fract(0.58 + 0.02 * t);
    var rgb = mix(vec3<f32>(1.0, 0.98, 0.95), hsv2rgb(vec3<f32>(hue, 0.5, 0.95)), smoothstep(focus, focus + 0.5, r));
    rgb = mix(rgb, hsv2rgb(vec3<f32>(fract(hue + 0.5), 0.8, 0.12)), ink);
    return vec4<f32>(rgb * color, 1.0);
}
