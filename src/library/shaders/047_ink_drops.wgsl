// Ink Drops: knob a "Drops" 0.4, knob b "Swirl" 0.5
// Drops of coloured ink bloom and curl on wet paper, then fade; knob a drips more, b swirls them.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let count = 2.0 + 6.0 * a;
    let life = 7.0;
    var paper = vec3<f32>(0.96, 0.94, 0.88) * (0.96 + 0.04 * hash(floor(p * 300.0)));
    for (var i = 0; i < 8; i++) {
        let fi = f32(i);
        let on = clamp(count - fi, 0.0, 1.0);
        let clock = t / life + fi / 8.0;
        let cycle = floor(clock);
        let age = fract(clock);
        let seed = vec2<f32>(fi, cycle);
        let c = vec2<f32>((hash(seed) - 0.5) * 1.4, (hash(seed + 3.3) - 0.5) * 0.75);
        let rad = (0.1 + 0.14 * hash(seed + 5.1)) * sqrt(age) + 0.01;
        var d = p - c;
        let dist = length(d);
        // Swirl: stronger near the middle of the drop, growing as it spreads.
        d = rot2(d, (0.3 + 7.0 * b) * age * exp(-dist / max(rad, 0.01)) * select(1.0, -1.0, hash(seed + 8.0) > 0.5));
        let ang = atan2(d.y, d.x);
        let wob = 1.0 + 0.12 * sin(ang * 5.0 + fi) * age + 0.07 * sin(ang * 11.0 - 2.0 * fi) * age
            + 0.05 * sin(ang * 3.0 + t * 0.5);
        let sd = length(d) - rad * wob;
        let inside = 1.0 - smoothstep(-px, px, sd);
        // Ink pools at the rim and thins in the middle; old drops fade.
        let rim = exp(-abs(sd) / (0.008 + 0.02 * age)) * 0.5;
        let fade = (1.0 - smoothstep(0.6, 1.0, age)) * smoothstep(0.0, 0.03, age) * on;
        let amount = clamp((0.55 + 0.2 * sin(length(d) * (25.0 + 90.0 * b) / (1.0 + 2.0 * age))) * inside + rim * inside, 0.0, 1.0) * fade;
        let ink = hsv2rgb(vec3<f32>(fract(0.58 + 0.35 * hash(seed + 9.9)), 0.85, 0.75));
        paper *= mix(vec3<f32>(1.0), ink, amount);
    }
    return vec4<f32>(paper * color, 1.0);
}
