// Slow Nebula: knob a "Density" 0.4, knob b "Hue" 0.5
fn sn112_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

fn sn112_noise(p: vec2<f32>) -> f32 {
    let i = floor(p);
    let f = p - i;
    let sm = f * f * (3.0 - 2.0 * f);
    return mix(mix(sn112_hash(i), sn112_hash(i + vec2<f32>(1.0, 0.0)), sm.x),
               mix(sn112_hash(i + vec2<f32>(0.0, 1.0)), sn112_hash(i + vec2<f32>(1.0, 1.0)), sm.x), sm.y);
}

fn sn112_fbm(p_in: vec2<f32>, octaves: i32) -> f32 {
    var p = p_in;
    var sum = 0.0;
    var amp = 0.5;
    for (var i = 0; i < octaves; i = i + 1) {
        sum = sum + amp * sn112_noise(p);
        amp = amp * 0.5;
        p = vec2<f32>(1.6 * p.x - 1.2 * p.y, 1.2 * p.x + 1.6 * p.y) + 5.1;
    }
    return sum;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let q = rot2(p, 0.012 * t) * 2.2 + vec2<f32>(0.025 * t, 0.01 * t);
    let warp = vec2<f32>(sn112_fbm(q + vec2<f32>(0.0, 0.04 * t), 3), sn112_fbm(q + vec2<f32>(5.2, 1.3), 3));
    let n = sn112_fbm(q + 1.6 * warp, 5);
    let density = smoothstep(0.55 - 0.35 * a, 0.95 - 0.2 * a, n);
    let dust = smoothstep(0.45, 0.7, warp.x) * 0.7;
    let c1 = hsv2rgb(vec3<f32>(fract(b + 0.55), 0.75, 1.0));
    let c2 = hsv2rgb(vec3<f32>(fract(b + 0.85 + 0.1 * warp.y), 0.65, 1.0));
    var rgb = vec3<f32>(0.01, 0.01, 0.03);
    rgb = rgb + mix(c1, c2, smoothstep(0.3, 0.7, warp.y)) * density * (0.75 + 0.4 * n) * (1.0 - dust * 0.8);
    rgb = rgb + c2 * 0.5 * pow(density, 4.0);
    // Stars, a few of them twinkling.
    let sq = p * 70.0;
    let sc = floor(sq);
    let sh = hash(sc);
    let sd = length(sq - sc - 0.5 - (vec2<f32>(hash(sc + 1.3), hash(sc + 2.7)) - 0.5) * 0.6);
    let size = 0.06 + 0.12 * hash(sc + 4.4);
    let star = (1.0 - smoothstep(size - px * 70.0, size + px * 70.0, sd)) * step(0.96, sh);
    rgb = rgb + vec3<f32>(0.9, 0.9, 1.0) * star * (0.6 + 0.4 * sin(2.0 * t + sh * 80.0)) * (1.0 - 0.6 * density);
    return vec4<f32>(rgb * color, 1.0);
}
