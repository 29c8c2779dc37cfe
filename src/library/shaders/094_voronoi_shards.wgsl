// Voronoi Shards: knob a "Scale" 0.4, knob b "Edge Glow" 0.4
fn vs94_h2(p: vec2<f32>) -> vec2<f32> {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * vec3<f32>(0.1031, 0.1030, 0.0973));
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.xx + p3.yz) * p3.zy);
}

fn vs94_site(cell: vec2<f32>, t: f32) -> vec2<f32> {
    let h = vs94_h2(cell);
    return 0.5 + 0.32 * sin(vec2<f32>(t * 0.5, t * 0.43) + TAU * h);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let scale = 2.5 + 7.0 * a;
    let q = rot2(p, 0.03 * t) * scale + vec2<f32>(0.1 * t, 0.0);
    let fw = length(fwidth(q)) * 0.7071;
    let cell = floor(q);
    let f = q - cell;
    // Nearest site.
    var mr = vec2<f32>(0.0);
    var mg = vec2<f32>(0.0);
    var md = 8.0;
    for (var j = -1; j <= 1; j = j + 1) {
        for (var i = -1; i <= 1; i = i + 1) {
            let g = vec2<f32>(f32(i), f32(j));
            let r = g + vs94_site(cell + g, t) - f;
            let d = dot(r, r);
            if (d < md) {
                md = d;
                mr = r;
                mg = g;
            }
        }
    }
    // Distance to the nearest border.
    var edge = 8.0;
    for (var j = -1; j <= 1; j = j + 1) {
        for (var i = -1; i <= 1; i = i + 1) {
            let g = mg + vec2<f32>(f32(i), f32(j));
            let r = g + vs94_site(cell + g, t) - f;
            let dr = r - mr;
            if (dot(dr, dr) > 1.0e-5) {
                edge = min(edge, dot(0.5 * (mr + r), normalize(dr)));
            }
        }
    }
    let id = vs94_h2(cell + mg + 17.0);
    let light = vec2<f32>(cos(0.4 * t), sin(0.4 * t));
    let facet = 0.55 + 0.3 * id.y + 0.35 * dot(mr, light);
    let flash = pow(0.5 + 0.5 * sin(1.7 * t + id.x * 40.0), 24.0);
    let hue = fract(0.52 + 0.22 * id.x + 0.015 * t);
    var rgb = hsv2rgb(vec3<f32>(hue, 0.55 + 0.3 * id.y, 1.0)) * facet * (0.55 + 0.45 * flash);
    let seam = 1.0 - smoothstep(0.025 - fw, 0.025 + fw, edge);
    rgb = mix(rgb, vec3<f32>(0.02, 0.02, 0.05), seam);
    let glow = exp(-edge * (30.0 - 22.0 * b)) * (0.15 + 1.2 * b);
    rgb = rgb + vec3<f32>(0.6, 0.85, 1.0) * glow;
    return vec4<f32>(rgb * color, 1.0);
}
