// Pendulum: knob a "Count" 0.4, knob b "Swing" 0.5
// A pendulum wave seen from above and in front: a row of bobs with slightly different periods
// drifts in and out of step, weaving waves and snakes, and every bob flashes on the beat.
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let ph = fract(beat);
    let flash = pow(1.0 - ph, 3.0);
    let n = 8.0 + floor(16.0 * a);
    let swing = 0.25 + 0.75 * b;
    let rail = -0.32;
    let len = 0.5;
    var rgb = mix(vec3<f32>(0.07, 0.06, 0.12), vec3<f32>(0.01, 0.01, 0.03), uv.y);
    let rail_d = abs(p.y - rail) - 0.006;
    rgb = mix(rgb, vec3<f32>(0.5, 0.5, 0.58), (1.0 - smoothstep(-px, px, rail_d)) * (1.0 - smoothstep(0.8, 0.82, abs(p.x))));
    // the periods are chosen so that the row comes back into step every half minute
    let clock = t + 9.0;
    // each bob stays on its own line across the picture: only the nearest three can reach a pixel
    let nearest = floor((p.x + 0.75) / 1.5 * n);
    for (var j = -1; j <= 1; j++) {
        let k = nearest + f32(j);
        if (k >= 0.0 && k < n) {
            let x = (k + 0.5) / n * 1.5 - 0.75;
            let angle = swing * sin(TAU * clock * (0.5 + k / 30.0));
            let toward = sin(angle);
            let bob = vec2<f32>(x, rail + len * (0.5 * cos(angle) + 0.866 * toward));
            let pivot = vec2<f32>(x, rail);
            let string_d = sd_segment(p, pivot, bob, 0.001);
            rgb = mix(rgb, vec3<f32>(0.55, 0.55, 0.65), (1.0 - smoothstep(0.0, px, string_d)) * 0.45);
            let radius = (0.022 + 0.006 * flash) * (1.0 + 0.3 * toward) * (1.6 - 0.6 * n / 24.0);
            let bd = length(p - bob) - radius;
            let hue = fract(0.55 + 0.45 * k / n + 0.02 * t);
            let lit = hsv2rgb(vec3<f32>(hue, 0.7, 0.75 + 0.25 * toward));
            rgb += lit * exp(-max(bd, 0.0) / 0.015) * (0.1 + 0.45 * flash);
            let spot = length(p - bob + vec2<f32>(0.35, 0.35) * radius) / max(radius, 1.0e-4);
            let shine = 0.6 + 0.4 * (1.0 - clamp(spot, 0.0, 1.0));
            rgb = mix(rgb, lit * shine + vec3<f32>(0.45) * flash, 1.0 - smoothstep(-px, px, bd));
        }
    }
    return vec4<f32>(rgb * color, 1.0);
}
