// Ink Bloom: knob a "Spread" 0.4, knob b "Swirl" 0.4
fn ib98_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

fn ib98_noise(p: vec2<f32>) -> f32 {
    let i = floor(p);
    let f = p - i;
    let sm = f * f * (3.0 - 2.0 * f);
    return mix(mix(ib98_hash(i), ib98_hash(i + vec2<f32>(1.0, 0.0)), sm.x),
               mix(ib98_hash(i + vec2<f32>(0.0, 1.0)), ib98_hash(i + vec2<f32>(1.0, 1.0)), sm.x), sm.y);
}

fn ib98_fbm(p_in: vec2<f32>) -> f32 {
    var p = p_in;
    var sum = 0.0;
    var amp = 0.5;
    for (var i = 0; i < 3; i = i + 1) {
        sum = sum + amp * ib98_noise(p);
        amp = amp * 0.5;
        p = vec2<f32>(1.6 * p.x - 1.2 * p.y, 1.2 * p.x + 1.6 * p.y);
    }
    return sum / 0.875;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let q = rot2(p, 0.05 * t + b * 3.0 * (0.7 - length(p)));
    let n1 = ib98_fbm(q * 2.5 + vec2<f32>(0.08 * t, 0.0));
    let n2 = ib98_fbm(q * 5.0 + vec2<f32>(7.0, -0.06 * t));
    var rgb = vec3<f32>(0.015, 0.025, 0.05) + vec3<f32>(0.02, 0.03, 0.05) * n1;
    // Four generations of blooms, drawn oldest first; a new one starts every 3 seconds.
    let clock = t / 3.0;
    let newest = floor(clock);
    let since = clock - newest;
    for (var j = 3; j >= 0; j = j - 1) {
        let g = newest - f32(j);
        let age = (since + f32(j)) / 4.0;
        let c = vec2<f32>(ib98_hash(vec2<f32>(g, 1.7)) - 0.5, ib98_hash(vec2<f32>(3.1, g)) - 0.5) * vec2<f32>(1.1, 0.55);
        let grow = 1.0 - pow(1.0 - age, 2.5);
        let r = (0.22 + 0.6 * a) * grow;
        let tendril = ((n1 - 0.5) * 0.6 + (n2 - 0.5) * 0.5) * (0.25 + 0.6 * a) * grow;
        let d = length(q - c) + tendril;
        // A crisp inner edge and a feathered outer one, like pigment spreading into wet paper.
        let inside = 1.0 - smoothstep(r - px - 0.004, r + px + 0.03 * (0.5 + n2), d);
        let rim = exp(-abs(r - d) / 0.03);
        let fade = 1.0 - smoothstep(0.7, 1.0, age);
        let hue = fract(ib98_hash(vec2<f32>(g, 9.3)) * 0.6 + 0.5);
        let filaments = 0.5 + 0.5 * sin(n1 * 18.0 + d * 22.0 - 0.6 * t);
        let dye = hsv2rgb(vec3<f32>(fract(hue + 0.05 * filaments), 0.85 - 0.3 * rim, 0.35 + 0.3 * n2 + 0.3 * filaments + 0.6 * rim * n1));
        rgb = mix(rgb, dye, inside * fade * 0.9);
    }
    return vec4<f32>(rgb * color, 1.0);
}
