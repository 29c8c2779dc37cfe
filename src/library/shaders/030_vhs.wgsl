// VHS: knob a "Tracking" 0.3, knob b "Noise" 0.4
// A worn home-video tape: wobbling lines, a rolling tracking band, colour bleed and snow.

fn vhs30_scene(q: vec2<f32>, t: f32) -> vec3<f32> {
    var c = mix(vec3<f32>(0.95, 0.45, 0.3), vec3<f32>(0.2, 0.35, 0.75), smoothstep(-0.5, 0.4, q.y));
    let sun = length(q - vec2<f32>(0.25 * sin(0.2 * t), 0.05));
    c = mix(c, vec3<f32>(1.0, 0.85, 0.4), 1.0 - smoothstep(0.15, 0.17, sun));
    let hills = -0.2 + 0.08 * sin(q.x * 4.0 + 0.3 * t) + 0.04 * sin(q.x * 9.0 - 0.2 * t);
    c = mix(c, vec3<f32>(0.15, 0.45, 0.25), 1.0 - smoothstep(-0.01, 0.01, q.y - hills));
    let stripes = step(0.5, fract(q.x * 3.0 - q.y * 2.0 + 0.2 * t));
    c *= 1.0 - 0.12 * stripes * step(q.y, hills);
    return c;
}

fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    // Layer coordinates with y pointing up.
    let p = vec2<f32>(p_in.x, -p_in.y);
    let y01 = p.y + 0.5;
    let lines = 240.0;
    let row = floor(y01 * lines);
    let frame = floor(t * 30.0);
    // Tracking band rolling up the picture.
    let band_y = 1.0 - fract(t * 0.12);
    let band_d = (y01 - band_y) * (20.0 - 14.0 * a);
    let in_band = exp(-band_d * band_d);
    let jitter = (hash(vec2<f32>(row, frame)) - 0.5) * (0.002 + 0.01 * a);
    let wobble = 0.05 * a * sin(y01 * 9.0 + t * 3.0) * sin(t * 1.7);
    let tear = in_band * (0.02 + 0.25 * a) * (hash(vec2<f32>(row * 0.5, frame)) - 0.3);
    let q = vec2<f32>(p.x + jitter + wobble + tear, p.y);
    let bleed = 0.004 + 0.02 * a;
    let cr = vhs30_scene(q + vec2<f32>(bleed, 0.0), t).r;
    let cg = vhs30_scene(q, t).g;
    let cb = vhs30_scene(q - vec2<f32>(bleed, 0.0), t).b;
    var rgb = vec3<f32>(cr, cg, cb);
    // Tape colour: washed-out chroma, lifted blacks.
    let l = dot(rgb, vec3<f32>(0.3, 0.59, 0.11));
    rgb = mix(vec3<f32>(l), rgb, 0.75) * 0.9 + 0.05;
    let cell = floor(vec2<f32>((p.x + 1.0) * 160.0, y01 * lines));
    let snow = hash(cell + vec2<f32>(frame * 1.7, frame * 0.3));
    let noise = (0.03 + 0.3 * b) * (snow - 0.5) + step(1.0 - 0.02 * b - 0.3 * b * in_band, snow) * 0.8;
    rgb += vec3<f32>(noise) + in_band * (0.1 + 0.2 * b) * vec3<f32>(snow) + in_band * 0.2 * a;
    rgb *= 0.88 + 0.12 * sin(y01 * lines * TAU);
    // The "PLAY" marker in the corner, blinking.
    let mark = sd_triangle(p - vec2<f32>(-0.72, 0.38), vec2<f32>(0.0, 0.025), vec2<f32>(0.0, -0.025), vec2<f32>(0.04, 0.0));
    rgb = mix(rgb, vec3<f32>(0.95), (1.0 - smoothstep(-0.002, 0.002, mark)) * step(0.3, fract(t * 0.5)));
    return vec4<f32>(rgb * color, 1.0);
}
