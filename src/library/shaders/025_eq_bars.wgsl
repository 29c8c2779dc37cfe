// EQ Bars: knob a "Bars" 0.4, knob b "Bounce" 0.5
// An LED spectrum meter that jumps on every beat (and with the music); knob b sets the jump.

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let px = length(fwidth(p)) * 0.7071;
    let n = 8.0 + floor(a * 32.0);
    let x = p.x / 1.8 + 0.5;
    let xi = floor(x * n);
    let fx = fract(x * n);
    let ph = fract(beat);
    let bi = floor(beat);
    let decay = pow(1.0 - ph, 2.5);
    let h1 = hash(vec2<f32>(xi, bi));
    let h2 = hash(vec2<f32>(xi, 3.3));
    // Lower bands kick harder, and every bar breathes on its own.
    let tilt = 1.0 - 0.5 * xi / n;
    var level = 0.18 + 0.22 * (0.5 + 0.5 * sin(t * (1.3 + 2.0 * h2) + 6.0 * h2));
    level += (0.1 + 0.9 * b) * decay * (0.3 + 0.5 * h1) * tilt;
    level += 0.4 * audio_level() * (0.6 + 0.4 * h2);
    level = clamp(level, 0.02, 0.97);

    let segs = 24.0;
    let y = p.y + 0.5;
    let sy = y * segs;
    let yi = floor(sy);
    let fy = fract(sy);
    let lit = step(yi / segs, level);
    let pcx = px * n / 1.8;
    let pcy = px * segs;
    let bx = smoothstep(0.12 - pcx, 0.12 + pcx, fx) * (1.0 - smoothstep(0.88 - pcx, 0.88 + pcx, fx));
    let by = smoothstep(0.18 - pcy, 0.18 + pcy, fy) * (1.0 - smoothstep(0.82 - pcy, 0.82 + pcy, fy));
    let cell = bx * by * step(0.0, x) * step(x, 1.0) * step(0.0, y) * step(y, 1.0);
    let k = yi / segs;
    let led = mix(mix(vec3<f32>(0.1, 1.0, 0.3), vec3<f32>(1.0, 0.9, 0.1), smoothstep(0.5, 0.7, k)),
                  vec3<f32>(1.0, 0.15, 0.1), smoothstep(0.78, 0.88, k));
    // The peak marker rides above the bar and sinks between beats.
    let peak = min(level + 0.05 + 0.08 * decay * b, 0.99);
    let is_peak = step(abs(yi - floor(peak * segs)), 0.5);
    var rgb = vec3<f32>(0.015, 0.015, 0.03);
    rgb += led * cell * (0.07 + 0.93 * lit);
    rgb += vec3<f32>(1.0) * cell * is_peak * 0.8;
    rgb += led * lit * by * 0.08;
    return vec4<f32>(rgb * color, 1.0);
}
