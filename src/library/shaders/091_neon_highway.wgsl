// Neon Highway: knob a "Speed" 0.4, knob b "Neon Hue" 0.8
fn nh91_line(d: f32, hw: f32, aa: f32) -> f32 {
    return 1.0 - smoothstep(hw - aa, hw + aa, abs(d));
}

// A soft on/off square wave of period 1, on for the first `duty` of it; fades to its mean when too fine.
fn nh91_dash(x: f32, duty: f32, fw: f32) -> f32 {
    let d = abs(fract(x) - 0.5 * duty) - 0.5 * duty;
    let on = 1.0 - smoothstep(-fw, fw, d);
    return mix(on, duty, smoothstep(0.15, 0.5, fw));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    // A box-shaped tunnel, 1.6 wide and 1 high either side of the eye.
    let half_w = 1.6;
    let half_h = 1.0;
    let sx = abs(p.x) / half_w;
    let sy = abs(p.y) / half_h;
    let s = max(max(sx, sy), 0.015);
    let z = 1.0 / s;
    let zz = z + t * (1.5 + 12.0 * a);
    let fz = fwidth(zz);
    let flat_side = sy >= sx;
    let across = select(p.y * z, p.x * z, flat_side);
    let edge = select(half_h, half_w, flat_side) - abs(across);
    let wpx = 2.0 * px * z;
    let on_floor = flat_side && p.y > 0.0;
    let on_ceiling = flat_side && p.y <= 0.0;

    let neon = hsv2rgb(vec3<f32>(b, 0.85, 1.0));
    let neon2 = hsv2rgb(vec3<f32>(fract(b + 0.45), 0.8, 1.0));

    var rgb = vec3<f32>(0.015, 0.012, 0.03);
    // Floor: asphalt with dashed lanes.
    if (on_floor) {
        rgb = vec3<f32>(0.03, 0.03, 0.045);
        let dash = nh91_dash(zz * 0.45, 0.5, fz * 0.45);
        let lanes = nh91_line(abs(across) - 0.53, 0.025, wpx) * dash;
        rgb = rgb + vec3<f32>(0.95, 0.9, 0.7) * lanes;
    }
    // Ceiling: a row of lamps.
    if (on_ceiling) {
        let lamp = exp(-across * across / 0.03) * nh91_dash(zz * 0.5, 0.35, fz * 0.5);
        rgb = rgb + vec3<f32>(1.0, 0.85, 0.6) * lamp * 0.9;
    }
    // Walls: two thin light strips.
    if (!flat_side) {
        let strip = nh91_line(across + 0.35, 0.012, wpx) + nh91_line(across - 0.2, 0.008, wpx);
        rgb = rgb + neon2 * strip * 0.7;
    }
    // Neon tubes along all four corners.
    let corner = nh91_line(edge, 0.03, wpx) + 0.35 * exp(-edge / 0.15);
    rgb = rgb + select(neon2, neon, on_floor || (!flat_side && p.y > 0.0)) * corner;
    // Glowing arches every six units.
    let arch_pos = zz / 6.0;
    let arch_d = abs(fract(arch_pos + 0.5) - 0.5) * 6.0;
    let arch_hue = fract(b + 0.12 * floor(arch_pos + 0.5));
    let arch = nh91_line(arch_d, 0.12, fz) + 0.25 * exp(-arch_d * 1.2);
    rgb = rgb + hsv2rgb(vec3<f32>(arch_hue, 0.7, 1.0)) * arch * 0.8;

    let fog = exp(-z * 0.07);
    let vanish = exp(-length(p) * 7.0);
    rgb = rgb * fog + mix(neon, vec3<f32>(1.0), 0.3) * vanish;
    return vec4<f32>(rgb * color, 1.0);
}
