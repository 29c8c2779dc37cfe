// Bounce Ball: knob a "Height" 0.5, knob b "Trail" 0.4
// A striped ball lands on every beat: it squashes on the floor, stretches as it leaps, spins
// as it travels, leaves a trail of after-images and sends a ripple across the floor with each
// landing.
fn bb75_ball(ph: f32, t: f32, a: f32, ground: f32, radius: f32) -> vec4<f32> {
    let height = (0.12 + 0.5 * a) * 4.0 * ph * (1.0 - ph);
    // squashed just around the landing, stretched while it moves fast
    let landing = 1.0 - smoothstep(0.0, 0.12, min(ph, 1.0 - ph));
    let speed = abs(1.0 - 2.0 * ph);
    let squash = 0.4 * landing - 0.15 * speed * (1.0 - landing);
    let radii = radius * vec2<f32>(1.0 + squash, 1.0 - squash);
    let x = 0.55 * sin(0.8 * t);
    return vec4<f32>(x, ground - radii.y - height, radii);
}

fn bb75_square(x: f32, w: f32) -> f32 {
    return smoothstep(-w, w, abs(fract(x) - 0.5) - 0.25);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let ph = fract(beat);
    let ground = 0.3;
    let radius = 0.15;
    // the floor in perspective, checkered
    let fz = 0.2 / max(p.y - ground + 0.04, 0.005);
    let g = vec2<f32>(p.x * fz * 1.5, fz * 1.5 + 0.5 * t);
    let gw = fwidth(g) + vec2<f32>(1.0e-4);
    let ball = bb75_ball(ph, t, a, ground, radius);
    let centre = ball.xy;
    let radii = ball.zw;
    let height = ground - radii.y - centre.y;
    var rgb: vec3<f32>;
    if (p.y < ground) {
        rgb = mix(vec3<f32>(0.1, 0.08, 0.22), vec3<f32>(0.32, 0.15, 0.42), smoothstep(-0.5, ground, p.y));
    } else {
        let sx = bb75_square(g.x, gw.x);
        let sz = bb75_square(g.y, gw.y);
        let check = mix(sx + sz - 2.0 * sx * sz, 0.5, smoothstep(0.2, 0.5, max(gw.x, gw.y)));
        rgb = mix(vec3<f32>(0.14, 0.05, 0.2), vec3<f32>(0.32, 0.12, 0.4), check);
        rgb = mix(rgb, vec3<f32>(0.2, 0.08, 0.28), 1.0 - smoothstep(ground, ground + 0.12, p.y));
        // shadow and landing ripple
        let flat_p = (p - vec2<f32>(centre.x, ground + 0.02)) * vec2<f32>(1.0, 4.0);
        let sh = length(flat_p) - radius * (1.1 + 1.2 * height);
        rgb *= 1.0 - 0.6 * (1.0 - smoothstep(-0.06, 0.06, sh)) / (1.0 + 4.0 * height);
        let ring = abs(length(flat_p) - 0.15 - 0.8 * ph);
        rgb += vec3<f32>(1.0, 0.7, 1.0) * exp(-ring * 40.0) * pow(1.0 - ph, 2.0) * 0.6;
    }
    let edge = 1.0 - smoothstep(0.0, 0.004 + px, abs(p.y - ground));
    rgb += vec3<f32>(0.5, 0.35, 0.7) * edge;
    let hue = fract(0.95 + 0.1 * floor(beat * 0.5) + 0.02 * t);
    // after-images of the last moments of the flight
    for (var i = 4; i >= 1; i--) {
        let k = f32(i);
        let lag = 0.075 * k;
        let ghost = bb75_ball(fract(ph - lag + 1.0), t - 4.0 * lag, a, ground, radius);
        let gd = (length((p - ghost.xy) / ghost.zw) - 1.0) * radius;
        let gc = 1.0 - smoothstep(-px, px, gd);
        rgb = mix(rgb, hsv2rgb(vec3<f32>(hue, 0.5, 1.0)), gc * min(1.0, 1.3 * b) * (0.85 - 0.17 * k));
    }
    // the ball
    let local = (p - centre) / radii;
    let d = (length(local) - 1.0) * min(radii.x, radii.y);
    let cover = 1.0 - smoothstep(-px, px, d);
    let z = sqrt(max(1.0 - dot(local, local), 0.0));
    let around = atan2(local.x, z) - centre.x * 5.0;
    let sw = fwidth(around * 3.0) + 1.0e-4;
    let band = smoothstep(-sw, sw, sin(around * 3.0));
    let paint = mix(vec3<f32>(1.0, 0.95, 0.9), hsv2rgb(vec3<f32>(hue, 0.85, 1.0)), band);
    let n = vec3<f32>(local.x, local.y, z);
    let light = 0.35 + 0.65 * clamp(dot(n, normalize(vec3<f32>(-0.5, -0.7, 0.6))), 0.0, 1.0);
    let spec = pow(max(dot(n, normalize(vec3<f32>(-0.4, -0.6, 0.7))), 0.0), 30.0);
    rgb = mix(rgb, paint * light + vec3<f32>(spec * 0.7), cover);
    return vec4<f32>(rgb * color, 1.0);
}
