// Triangle Mosaic: knob a "Scale" 0.4, knob b "Shimmer" 0.5
// A mosaic of triangles whose colours drift and glint; knob b sets how lively the glints are.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let n = 3.0 + 14.0 * a;
    let q = p * n + vec2<f32>(0.15 * t, 0.05 * t);
    let s = vec2<f32>(q.x - q.y * 0.57735027, q.y * 1.1547005);
    let cell = floor(s);
    let f = fract(s);
    let upper = f.x + f.y > 1.0;
    let bary = select(vec3<f32>(f.x, f.y, 1.0 - f.x - f.y), vec3<f32>(1.0 - f.x, 1.0 - f.y, f.x + f.y - 1.0), upper);
    let edge = min(min(bary.x, bary.y), bary.z) * 0.8660254;
    let id = cell * 2.0 + select(vec2<f32>(0.0), vec2<f32>(1.0, 0.0), upper) + vec2<f32>(0.0, cell.x * 0.5);
    let h = hash(id);
    let h2 = hash(id + 19.7);

    let pc = px * n;
    let gap = 0.035;
    let inside = smoothstep(gap - pc, gap + pc, edge);
    // A broad band of light sweeps diagonally; each tile glints on its own clock.
    let sweep = 0.5 + 0.5 * sin(dot(p, vec2<f32>(2.0, 1.2)) * 2.5 - 1.2 * t);
    let glint = pow(max(0.0, 0.5 + 0.5 * sin(t * (1.0 + 3.0 * h2) + TAU * h)), 6.0);
    let hue = fract(0.55 + 0.3 * h + 0.15 * sin(0.1 * t + (cell.x + cell.y) * 0.08));
    let val = 0.35 + 0.45 * sweep + glint * (0.1 + 0.9 * b);
    var tile = hsv2rgb(vec3<f32>(hue, 0.65 - 0.3 * glint * b, val));
    // Facets: each tile a little lighter towards one corner.
    tile *= 0.8 + 0.2 * bary.x + 0.15 * bary.y;
    let rgb = mix(vec3<f32>(0.02, 0.02, 0.03), tile, inside);
    return vec4<f32>(rgb * color, 1.0);
}
