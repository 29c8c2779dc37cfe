// Light Speed: knob a "Speed" 0.4, knob b "Streaks" 0.5
// The jump to hyperspace: star streaks stretch out from the centre; knob b packs them denser.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let r = max(length(p), 1.0e-4);
    let ang = atan2(p.y, p.x);
    let speed = 0.2 + 1.6 * a;
    var rgb = vec3<f32>(0.0, 0.01, 0.04) + vec3<f32>(0.05, 0.08, 0.2) * (1.0 - smoothstep(0.0, 0.8, r));
    for (var l = 0; l < 3; l++) {
        let fl = f32(l);
        let n = floor((40.0 + 50.0 * fl) * (0.5 + 1.5 * b));
        let s = ang / TAU * n + fl * 0.37;
        let cell = floor(s);
        let fs = fract(s) - 0.5;
        let h = hash(vec2<f32>(cell, fl));
        let ph = fract(hash(vec2<f32>(cell, fl + 7.0)) + t * speed * (0.5 + h));
        // Depth 1 far, 0 at the viewer: the streak's head and tail in screen radius.
        let zz = 1.0 - ph;
        let head = 0.03 / max(zz, 0.02);
        let tail = head * (1.0 - min(0.85, 0.3 + 0.5 * a)) ;
        let along = smoothstep(tail, head, r) * (1.0 - smoothstep(head, head + 0.01 + px, r));
        let off = (hash(vec2<f32>(cell, fl + 3.0)) - 0.5) * 0.6;
        let dsa = n / TAU * px / r;
        let w = 0.07 + dsa;
        let ak = (fs - off) / w;
        let across = exp(-ak * ak) * min(1.0, 0.09 / w);
        let tint = mix(vec3<f32>(0.5, 0.7, 1.0), vec3<f32>(1.0), h);
        rgb += tint * along * across * step(0.3, h) * (0.6 + 0.8 * ph);
    }
    rgb += vec3<f32>(0.8, 0.9, 1.0) * 0.006 / (r + 0.01);
    // The faster the jump, the brighter the blue haze around the centre.
    rgb += vec3<f32>(0.2, 0.35, 0.9) * (0.05 + 0.35 * a) * (0.4 + 0.8 * b) * exp(-r * 3.0);
    return vec4<f32>(rgb * color, 1.0);
}
