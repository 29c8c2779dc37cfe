// Arcade Dots: knob a "Dots" 0.4, knob b "Ghosts" 0.5
// A neon maze of three corridors: a chomper runs along each one eating the dots, chased by a
// pack of ghosts; power pellets blink.
fn ad54_pac(q: vec2<f32>, facing: f32, open: f32) -> f32 {
    let r = length(q);
    let ang = abs(atan2(q.y, q.x * facing));
    let wedge = r * sin(clamp(open - ang, -1.5, 1.5));
    return max(r - 0.075, wedge);
}

fn ad54_ghost(q: vec2<f32>, t: f32) -> f32 {
    let head = sd_circle(q, 0.07);
    let body = sd_box(q - vec2<f32>(0.0, 0.035), vec2<f32>(0.07, 0.035));
    let hem = q.y - 0.055 - 0.012 * sin(q.x * 90.0 + 18.0 * t);
    return max(min(head, body), hem);
}

fn ad54_lane_x(lane: f32, t: f32) -> f32 {
    let speed = 0.12 + 0.03 * lane;
    let run = fract(t * speed + 0.37 * lane) * 2.4 - 1.2;
    return select(-run, run, lane != 1.0);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    var rgb = vec3<f32>(0.0, 0.0, 0.05);
    // maze blocks between the corridors
    let period = 0.6;
    let bx = (fract(p.x / period + 0.25) - 0.5) * period;
    let inner = sd_box(vec2<f32>(bx, abs(p.y) - 0.14), vec2<f32>(0.22, 0.035)) - 0.015;
    let outer = abs(abs(p.y) - 0.47) - 0.02;
    let wall = min(abs(inner), abs(outer));
    let neon = 1.0 - smoothstep(0.004 - px, 0.004 + px, wall);
    rgb += vec3<f32>(0.15, 0.3, 1.0) * (neon + 0.35 * exp(-wall * 60.0));
    // nearest corridor
    let lane = clamp(floor(p.y / 0.28 + 0.5), -1.0, 1.0) + 1.0;
    let ly = p.y - (lane - 1.0) * 0.28;
    let pac_x = ad54_lane_x(lane, t);
    let facing = select(-1.0, 1.0, lane != 1.0);
    // dots, gone where the chomper has passed
    let n = 8.0 + 16.0 * a;
    let k = floor(p.x * n);
    let dot_x = (k + 0.5) / n;
    let eaten = select((dot_x > pac_x), (dot_x < pac_x), (facing > 0.0));
    let power = fract((k + lane * 3.0) / 9.0) < 0.01;
    let blink = select(0.012, 0.03 * step(0.5, fract(2.0 * t)), power);
    let dot_d = length(vec2<f32>(p.x - dot_x, ly)) - blink;
    let dot_cover = (1.0 - smoothstep(-px, px, dot_d)) * select(1.0, 0.0, eaten);
    rgb = mix(rgb, vec3<f32>(1.0, 0.85, 0.7), dot_cover);
    // ghosts chase the chomper of their corridor
    let ghosts = floor(b * 5.99);
    var palette = array<vec3<f32>, 4>(vec3<f32>(1.0, 0.1, 0.1), vec3<f32>(1.0, 0.6, 0.85),
                                      vec3<f32>(0.1, 0.95, 1.0), vec3<f32>(1.0, 0.6, 0.15));
    for (var j = 0; j < 5; j++) {
        let fj = f32(j);
        if (fj >= ghosts) {
            break;
        }
        let g_lane = f32(j % 3);
        let g_face = select(-1.0, 1.0, g_lane != 1.0);
        let behind = 0.2 + 0.16 * floor(fj / 3.0);
        let gx = ad54_lane_x(g_lane, t) - g_face * behind;
        let q = vec2<f32>(p.x - gx, p.y - (g_lane - 1.0) * 0.28 - 0.005 * sin(10.0 * t + fj));
        let d = ad54_ghost(q, t);
        let tint = palette[j % 4];
        rgb += tint * 0.25 * exp(-max(d, 0.0) * 25.0);
        rgb = mix(rgb, tint, 1.0 - smoothstep(-px, px, d));
        let eye = vec2<f32>(abs(q.x) - 0.028, q.y + 0.015);
        let white = 1.0 - smoothstep(-px, px, length(eye) - 0.02);
        let pupil = 1.0 - smoothstep(-px, px, length(eye - vec2<f32>(0.008 * g_face * sign(q.x), 0.0)) - 0.009);
        rgb = mix(rgb, vec3<f32>(1.0), white);
        rgb = mix(rgb, vec3<f32>(0.1, 0.2, 0.9), pupil);
    }
    // the chomper of this corridor
    let open = 0.05 + 0.6 * abs(sin(12.0 * t));
    let pd = ad54_pac(vec2<f32>(p.x - pac_x, ly), facing, open);
    rgb += vec3<f32>(1.0, 0.9, 0.1) * 0.2 * exp(-max(pd, 0.0) * 25.0);
    rgb = mix(rgb, vec3<f32>(1.0, 0.92, 0.1), 1.0 - smoothstep(-px, px, pd));
    return vec4<f32>(rgb * color, 1.0);
}
