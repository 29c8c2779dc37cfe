// Ink Drops: knob a "Drops" 0.4, knob b "Swirl" 0.5
// Drops of coloured ink bloom and curl on wet paper, then fade; knob a drips more, b swirls them.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let count = 1.5 + 3.5 * a;
    let life = 7.0;
    var paper = vec3<f32>(0.96, 0.94, 0.88) * (0.985 + 0.015 * sin(p.x * 7.0 + 2.0 * sin(p.y * 5.0 + 0.1 * t)));
    for (var i = 0; i < 6; i++) {
        let fi = f32(i);
        if (fi >= count) {
            break;
        }
        let on = clamp(count - fi, 0.0, 1.0);
        let clock = t / life + fi / 6.0;
        let cycle = floor(clock);
        let age = fract(clock);
        // Where and how big: low-discrepancy steps per cycle, no hashing needed.
        let h = fract(cycle * 0.618034 + fi * 0.3819660);
        let c = vec2<f32>((fract(cycle * 0.7548777 + fi * 0.41) - 0.5) * 1.4, (fract(cycle * 0.5698403 + fi * 0.73) - 0.5) * 0.75);
        let rad = (0.14 + 0.18 * h) * sqrt(age) + 0.01;
        var d = p - c;
        let dist = length(d);
        // Swirl: stronger near the middle of the drop, growing as it spreads.
        let near = dist / max(rad, 0.01);
        d = rot2(d, (0.3 + 7.0 * b) * age / (1.0 + near * near) * select(1.0, -1.0, fract(h * 13.3) > 0.5));
        // Ragged edge: cos 5a and sin 3a of the direction, from powers of the unit vector (the
        // turn above keeps the length).
        let z1 = d / max(dist, 1.0e-5);
        let z2 = vec2<f32>(z1.x * z1.x - z1.y * z1.y, 2.0 * z1.x * z1.y);
        let z3 = vec2<f32>(z2.x * z1.x - z2.y * z1.y, z2.x * z1.y + z2.y * z1.x);
        let z5 = vec2<f32>(z3.x * z2.x - z3.y * z2.y, z3.x * z2.y + z3.y * z2.x);
        let wob = 1.0 + (0.12 * z5.x + 0.07 * z3.y) * age;
        let sd = dist - rad * wob;
        let inside = 1.0 - smoothstep(-px, px, sd);
        // Ink pools at the rim and thins in the middle; old drops fade.
        let rk = abs(sd) / (0.008 + 0.02 * age);
        let rim = 0.5 / (1.0 + rk * rk);
        let fade = (1.0 - smoothstep(0.6, 1.0, age)) * smoothstep(0.0, 0.03, age) * on;
        let amount = clamp((0.55 + 0.2 * sin(dist * (25.0 + 90.0 * b) / (1.0 + 2.0 * age))) * inside + rim * inside, 0.0, 1.0) * fade;
        let pick = fract(fi * 0.37 + cycle * 0.29);
        let ink = select(select(vec3<f32>(0.1, 0.25, 0.75), vec3<f32>(0.75, 0.1, 0.45), pick > 0.33),
                         vec3<f32>(0.05, 0.55, 0.55), pick > 0.7);
        paper *= mix(vec3<f32>(1.0), ink, amount);
    }
    return vec4<f32>(paper * color, 1.0);
}
