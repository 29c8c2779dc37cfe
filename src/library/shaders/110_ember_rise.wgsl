// Ember Rise: knob a "Count" 0.4, knob b "Wind" 0.3
fn er110_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let rise_y = 0.5 - p.y;
    var rgb = vec3<f32>(0.02, 0.008, 0.01);
    // Heat glowing up from below.
    rgb = rgb + vec3<f32>(0.55, 0.12, 0.03) * exp(-rise_y * 4.0) * (0.8 + 0.2 * sin(3.0 * t + p.x * 4.0));
    let count = 0.25 + 0.65 * a;
    for (var l = 0; l < 3; l = l + 1) {
        let layer = f32(l);
        let sc = 5.0 + 5.0 * layer;
        let speed = 0.18 + 0.06 * (2.0 - layer);
        var q = p * sc;
        q.x = q.x + (b * 0.9 * sin(p.y * 3.0 + 0.7 * t + layer) - b * t * 0.35) * sc * 0.3;
        q.y = q.y + t * speed * sc;
        let id = floor(q);
        let f = q - id - 0.5;
        let h = er110_hash(id + layer * 17.0);
        let present = step(1.0 - count, er110_hash(id + 3.7 + layer));
        let pos = vec2<f32>(er110_hash(id + 1.3), er110_hash(id + 5.9)) * 0.5 - 0.25
            + 0.08 * vec2<f32>(sin(2.0 * t + h * 30.0), cos(1.7 * t + h * 20.0));
        // Stretched upwards along the motion, tilted by the wind.
        var d = f - pos;
        d.x = d.x + d.y * b * 0.5;
        d.y = d.y * (0.55 - 0.1 * layer);
        let r = 0.045 + 0.05 * er110_hash(id + 8.1);
        let core = exp(-dot(d, d) / (r * r));
        let halo = exp(-length(d) / (r * 2.5)) * 0.25;
        let window = (1.0 - smoothstep(0.3, 0.5, max(abs(f.x), abs(f.y))));
        let temp = clamp(1.1 - rise_y * 0.9 + (h - 0.5) * 0.4, 0.0, 1.0);
        let hot = mix(vec3<f32>(0.8, 0.12, 0.02), vec3<f32>(1.0, 0.85, 0.45), temp * temp);
        let flicker = 0.55 + 0.45 * sin(t * (5.0 + 8.0 * h) + h * 40.0);
        let fade = 1.0 - smoothstep(0.55, 1.05, rise_y + h * 0.25);
        rgb = rgb + hot * (core + halo) * window * present * flicker * fade * (0.5 + 0.3 * layer);
    }
    return vec4<f32>(rgb * color, 1.0);
}
