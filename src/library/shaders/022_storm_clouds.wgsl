// Storm Clouds: knob a "Wind" 0.4, knob b "Lightning" 0.5
// Churning thunderheads lit from inside by lightning; knob b brings more flashes and bolts.

fn sc22_hash(c: vec2<f32>) -> f32 {
    let q = bitcast<vec2<u32>>(vec2<i32>(c));
    var h = (q.x * 1664525u) ^ (q.y * 2654435769u);
    h = (h ^ (h >> 15u)) * 2246822519u;
    h = h ^ (h >> 13u);
    return f32(h >> 8u) * (1.0 / 16777216.0);
}

fn sc22_noise(x: vec2<f32>) -> f32 {
    let i = floor(x);
    let f = fract(x);
    let k = f * f * (3.0 - 2.0 * f);
    return mix(mix(sc22_hash(i), sc22_hash(i + vec2<f32>(1.0, 0.0)), k.x),
               mix(sc22_hash(i + vec2<f32>(0.0, 1.0)), sc22_hash(i + vec2<f32>(1.0, 1.0)), k.x), k.y);
}

fn sc22_fbm(x: vec2<f32>) -> f32 {
    var v = 0.0;
    var amp = 0.5;
    var q = x;
    for (var i = 0; i < 5; i++) {
        v += amp * sc22_noise(q);
        q = vec2<f32>(1.6 * q.x - 1.2 * q.y, 1.2 * q.x + 1.6 * q.y) + vec2<f32>(3.1, 8.7);
        amp *= 0.5;
    }
    return v;
}

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let px = length(fwidth(p)) * 0.7071;
    let wind = t * (0.05 + 0.5 * a);
    let q = p * vec2<f32>(2.0, 3.0);
    let warp = sc22_fbm(q + vec2<f32>(wind * 0.6, 0.2 * wind));
    let dens = sc22_fbm(q * 1.3 + vec2<f32>(wind, 0.0) + 2.2 * warp);

    // Lightning: a flash in some of the short time slots, more with knob b.
    let slot = floor(t * 2.5);
    let in_slot = fract(t * 2.5);
    let strikes = step(sc22_hash(vec2<f32>(slot, 5.0)), 0.1 + 0.6 * b);
    let flicker = 0.6 + 0.4 * sin(in_slot * 60.0);
    let flash = strikes * exp(-in_slot * 5.0) * flicker;
    let at = vec2<f32>((sc22_hash(vec2<f32>(slot, 7.0)) - 0.5) * 1.3, 0.1 + 0.25 * sc22_hash(vec2<f32>(slot, 9.0)));
    let lit = flash * exp(-length(p - at) * 2.5);

    let thick = smoothstep(0.3, 0.75, dens);
    // Billows: lighter where the cloud bulges towards the light above, dark in the deep parts.
    let bulge = smoothstep(0.35, 0.6, dens) * (1.0 - smoothstep(0.6, 0.85, dens));
    var rgb = mix(vec3<f32>(0.2, 0.22, 0.3), vec3<f32>(0.02, 0.02, 0.04), thick);
    rgb += vec3<f32>(0.35, 0.37, 0.45) * bulge * (0.4 + 0.6 * warp);
    rgb += vec3<f32>(0.25, 0.28, 0.4) * pow(warp, 3.0) * (1.0 - thick);
    // Sheet lightning glows in the thin parts of the clouds.
    let sheet = b * (0.5 + 0.5 * sin(t * 0.7 + warp * 6.0));
    rgb += vec3<f32>(0.35, 0.3, 0.6) * (1.0 - thick) * sheet * 0.35;
    rgb += vec3<f32>(0.75, 0.8, 1.0) * lit * (1.4 - thick);

    // The bolt: a jagged line below the flash point.
    let jag = (sc22_noise(vec2<f32>(p.y * 9.0, slot)) - 0.5) * 0.12 + (sc22_noise(vec2<f32>(p.y * 31.0, slot + 3.0)) - 0.5) * 0.04;
    let bd = abs(p.x - at.x - jag * (at.y - p.y) * 4.0);
    let below = (1.0 - smoothstep(at.y - 0.05, at.y, p.y));
    let bolt = (1.0 - smoothstep(px, 3.0 * px, bd) + exp(-bd * 60.0) * 0.5) * below * flash * step(0.5, b + 0.3 * sc22_hash(vec2<f32>(slot, 11.0)));
    rgb += vec3<f32>(0.85, 0.9, 1.0) * bolt;
    return vec4<f32>(rgb * color, 1.0);
}
