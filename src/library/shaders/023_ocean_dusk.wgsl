// Ocean Dusk: knob a "Waves" 0.4, knob b "Sun" 0.5
// A warm sunset over a rolling sea with a glittering path of light; knob b raises and widens the sun.

fn od23_sky(y: f32, hor: f32) -> vec3<f32> {
    let h = max(y - hor, 0.0);
    let low = vec3<f32>(1.0, 0.55, 0.25);
    let mid = vec3<f32>(0.85, 0.3, 0.45);
    let high = vec3<f32>(0.12, 0.08, 0.3);
    return mix(mix(low, mid, smoothstep(0.0, 0.15, h)), high, smoothstep(0.1, 0.5, h));
}

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let px = length(fwidth(p)) * 0.7071;
    let hor = -0.08;
    let sun_y = hor + 0.02 + 0.22 * b;
    let sun_r = 0.06 + 0.04 * b;
    let sun_c = vec2<f32>(0.15, sun_y);
    var sky = od23_sky(p.y, hor);
    let ds = length(p - sun_c);
    sky += vec3<f32>(1.0, 0.6, 0.3) * exp(-ds * 5.0) * (0.25 + 0.6 * b);
    let disc = 1.0 - smoothstep(sun_r - px, sun_r + px, ds);
    sky = mix(sky, vec3<f32>(1.0, 0.9, 0.6), disc * step(hor, p.y));
    // Thin clouds across the sun.
    let band = 0.5 + 0.5 * sin(p.y * 90.0 + 3.0 * sin(p.x * 2.0 + 0.1 * t));
    sky = mix(sky, vec3<f32>(0.45, 0.15, 0.3), smoothstep(0.6, 1.0, band) * smoothstep(hor + 0.05, hor + 0.12, p.y) * (1.0 - smoothstep(hor + 0.15, hor + 0.3, p.y)) * 0.5);

    // The sea: depth grows towards the horizon; waves shrink with distance.
    let m = max(hor - p.y, 1.0e-3);
    let z = 0.1 / m;
    let wx = (p.x - sun_c.x) * z;
    let amp = 0.3 + 1.2 * a;
    let wave = sin(z * 40.0 + t * 1.3 + sin(wx * 9.0 + t * 0.4) * amp * 2.0)
        + 0.5 * sin(z * 90.0 - t * 1.7 + wx * 14.0 * amp)
        + 0.25 * sin(z * 190.0 + t * 2.9 - wx * 35.0);
    let dz = fwidth(z) * 190.0;
    let detail = 1.0 - smoothstep(0.5, 3.0, dz);
    let refl_y = hor + m * (0.8 + 0.35 * wave * detail * amp);
    var sea = od23_sky(refl_y, hor) * vec3<f32>(0.75, 0.65, 0.8) * (0.8 + 0.22 * wave * detail);
    let path = exp(-abs(p.x - sun_c.x) / (sun_r * (1.0 + 2.0 * m * (1.0 + amp)))) ;
    let glitter = smoothstep(0.6, 1.4, wave * detail + 0.4 * (1.0 - detail));
    sea += vec3<f32>(1.0, 0.75, 0.4) * path * glitter * (0.9 + 0.6 * b);
    sea *= 0.55 + 0.45 * (1.0 - smoothstep(0.0, 0.5, m));
    // Long swells, and crests that catch the evening light.
    sea *= 1.0 + amp * 0.45 * sin(p.x * 4.0 + z * 1.5 + t * 0.8);
    sea += vec3<f32>(0.5, 0.3, 0.35) * smoothstep(0.6, 1.6, wave) * detail * amp * 0.35 * (1.0 - smoothstep(0.0, 0.45, m) * 0.5);
    let is_sea = 1.0 - smoothstep(-px, px, p.y - hor);
    let rgb = mix(sky, sea, is_sea);
    return vec4<f32>(rgb * color, 1.0);
}
