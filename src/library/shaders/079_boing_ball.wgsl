// Boing Ball: knob a "Bounce" 0.5, knob b "Spin" 0.5
// The red and white checkered ball bounces across a purple grid room, spinning on its tilted
// axis and casting its shadow on the back wall.
fn bo79_grid(x: f32, w: f32) -> f32 {
    let d = abs(fract(x + 0.5) - 0.5);
    return (1.0 - smoothstep(0.03, 0.03 + w, d)) * min(1.0, 0.15 / max(w, 1.0e-4));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let radius = 0.22;
    let floor_y = 0.3;
    let travel = abs(fract(0.12 * t) * 2.0 - 1.0) * 2.0 - 1.0;
    let hop = abs(sin(2.2 * t));
    let centre = vec2<f32>(0.5 * travel, floor_y - radius - (0.08 + 0.45 * a) * hop);
    // the room: grid on the back wall, a grid floor in perspective
    let fz = 0.3 / max(p.y - floor_y + 0.06, 0.01);
    let floor_uv = vec2<f32>(p.x * fz * 1.2, fz * 1.2);
    let fw = max(fwidth(floor_uv), vec2<f32>(1.0e-4));
    var rgb: vec3<f32>;
    let wall_lines = max(bo79_grid(p.x * 9.0, px * 9.0), bo79_grid(p.y * 9.0, px * 9.0));
    let floor_lines = max(bo79_grid(floor_uv.x, fw.x), bo79_grid(floor_uv.y, fw.y));
    if (p.y < floor_y) {
        rgb = mix(vec3<f32>(0.66, 0.66, 0.68), vec3<f32>(0.6, 0.2, 0.6), wall_lines);
    } else {
        rgb = mix(vec3<f32>(0.58, 0.58, 0.6), vec3<f32>(0.6, 0.2, 0.6), floor_lines);
    }
    // shadow on the wall behind, to the right
    let sd = length(p - centre - vec2<f32>(0.07, -0.02)) - radius;
    rgb *= 1.0 - 0.45 * (1.0 - smoothstep(-px, px, sd)) * step(p.y, floor_y);
    // the ball
    let l = (p - centre) / radius;
    let r2 = dot(l, l);
    let z = sqrt(max(1.0 - r2, 0.0));
    let tilt = 0.35;
    let n = vec3<f32>(cos(tilt) * l.x - sin(tilt) * l.y, sin(tilt) * l.x + cos(tilt) * l.y, z);
    let spin = t * (0.5 + 2.5 * b);
    let lon = atan2(n.x, n.z) + spin;
    let lat = asin(clamp(n.y, -1.0, 1.0));
    let cu = lon / TAU * 8.0;
    let cv = lat / PI * 4.0;
    let wu = max(fwidth(cu), 1.0e-4);
    let wv = max(fwidth(cv), 1.0e-4);
    let su = smoothstep(-wu, wu, abs(fract(cu) - 0.5) - 0.25);
    let sv = smoothstep(-wv, wv, abs(fract(cv) - 0.5) - 0.25);
    let check = su + sv - 2.0 * su * sv;
    let paint = mix(vec3<f32>(0.9, 0.05, 0.05), vec3<f32>(0.95, 0.95, 0.95), check);
    let light = 0.45 + 0.55 * clamp(dot(vec3<f32>(l.x, l.y, z), normalize(vec3<f32>(-0.4, -0.6, 0.7))), 0.0, 1.0);
    let cover = 1.0 - smoothstep(-px, px, (sqrt(r2) - 1.0) * radius);
    rgb = mix(rgb, paint * light, cover);
    return vec4<f32>(rgb * color, 1.0);
}
