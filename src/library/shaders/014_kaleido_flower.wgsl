// Kaleido Flower: knob a "Petals" 0.4, knob b "Bloom" 0.5
// Layers of mirrored petals turning against each other; knob a sets the petal count, b opens them.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let r = length(p);
    let ang = atan2(p.y, p.x);
    let n = 5.0 + floor(a * 10.99);
    let seg = TAU / n;
    let bloom = 0.6 + 0.7 * b;
    var rgb = mix(vec3<f32>(0.05, 0.02, 0.09), vec3<f32>(0.0), smoothstep(0.0, 0.7, r));
    // Faint mirrored rings behind the flower.
    rgb += hsv2rgb(vec3<f32>(0.75, 0.6, 0.12)) * (0.5 + 0.5 * cos(r * 60.0 - 2.0 * t)) * (1.0 - smoothstep(0.2, 0.7, r));
    for (var j = 0; j < 4; j++) {
        let i = 3 - j;
        let fi = f32(i);
        let dirn = select(-1.0, 1.0, (i & 1) == 0);
        let ai = ang + dirn * t * (0.12 + 0.06 * fi) + 0.5 * seg * fi;
        let fa = abs(fract(ai / seg + 0.5) - 0.5) * seg;
        let q = r * vec2<f32>(cos(fa), sin(fa));
        let len = (0.07 + 0.075 * fi) * bloom * (1.0 + 0.08 * sin(1.3 * t + fi));
        let width = len * sin(seg * 0.5) * (0.75 + 0.25 * b);
        let d = sd_ellipse(q - vec2<f32>(len, 0.0), vec2<f32>(len * 0.95, width));
        let fill = 1.0 - smoothstep(-px, px, d);
        let hue = fract(0.84 + 0.06 * fi + 0.03 * t);
        var petal = hsv2rgb(vec3<f32>(hue, 0.75 - 0.1 * fi, 1.0));
        // Darker towards the base and along the midrib.
        petal *= 0.45 + 0.55 * smoothstep(0.0, len * 2.0, q.x);
        petal *= 0.75 + 0.25 * smoothstep(0.0, width * 0.5 + px, abs(q.y));
        let rim = 1.0 - smoothstep(0.0, 2.5 * px, abs(d + 1.5 * px));
        rgb = mix(rgb * (1.0 - 0.6 * sd_shadow(d - 0.01, 0.03)), petal, fill);
        rgb += vec3<f32>(1.0, 0.95, 0.85) * rim * fill * 0.5;
    }
    let core = sd_circle(p, 0.035 * bloom);
    let dots = 0.5 + 0.5 * cos(r * 300.0 / bloom) ;
    rgb = mix(rgb, vec3<f32>(1.0, 0.8, 0.25) * (0.7 + 0.3 * dots), 1.0 - smoothstep(-px, px, core));
    return vec4<f32>(rgb * color, 1.0);
}
