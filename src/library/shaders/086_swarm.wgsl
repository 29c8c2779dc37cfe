// Swarm: knob a "Count" 0.4, knob b "Spread" 0.5
// A cloud of tiny glowing bodies circles a wandering centre, the inner ones racing and the
// outer ones lagging, each weaving in and out and smeared along its path.
fn sm86_set(q: vec2<f32>, r: f32, ang: f32, shift: f32, t: f32, a: f32, density: f32, px: f32) -> vec2<f32> {
    // rings of equal width, each holding cells of about the same length
    let ring_w = 0.05 - 0.028 * a;
    let ring = floor(r / ring_w + shift);
    let ring_r = (ring + 0.5 - shift) * ring_w;
    let count = max(floor(TAU * ring_r / ring_w), 3.0);
    // inner rings turn faster
    let omega = (0.3 / (ring_r + 0.06)) * (0.7 + 0.6 * hash(vec2<f32>(ring, shift * 10.0 + 1.0)));
    let turn = ang / TAU * count - omega * t * count / TAU;
    let cell = floor(turn);
    let h1 = hash(vec2<f32>(cell, ring + shift * 31.0));
    let h2 = hash(vec2<f32>(cell + 0.5, ring + 3.0 + shift * 17.0));
    let weave = 0.3 * sin(t * (1.0 + 2.0 * h2) + h1 * TAU);
    let along = (fract(turn) - 0.5 - 0.4 * (h1 - 0.5)) * TAU * ring_r / count;
    let across = r - ring_r - (0.6 * (h2 - 0.5) + weave) * ring_w;
    let smear = 1.0 + 12.0 * omega * ring_w;
    let d = length(vec2<f32>(along / smear, across));
    let size = ring_w * 0.11;
    let present = step(h1, 0.15 + 0.75 * density);
    let body = ((1.0 - smoothstep(size - px, size + px, d)) + exp(-d / (size * 1.5)) * 0.35) * present;
    return vec2<f32>(body, h2);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let centre = vec2<f32>(0.35 * sin(0.37 * t), 0.18 * sin(0.53 * t + 1.0));
    let q = p - centre;
    let r = max(length(q), 1.0e-3);
    let ang = atan2(q.y, q.x);
    let spread = 0.15 + 0.45 * b;
    let density = exp(-r * r / (spread * spread));
    var rgb = vec3<f32>(0.01, 0.01, 0.03) + vec3<f32>(0.1, 0.05, 0.2) * density * 0.6;
    for (var i = 0; i < 2; i++) {
        let s = sm86_set(q, r, ang + f32(i) * 2.0, 0.5 * f32(i), t, a, density, px);
        let hue = fract(0.5 + 0.18 * s.y + 0.2 * r + 0.02 * t);
        rgb += hsv2rgb(vec3<f32>(hue, 0.5, 1.0)) * s.x * (0.35 + 0.95 * density);
    }
    return vec4<f32>(rgb * color, 1.0);
}
