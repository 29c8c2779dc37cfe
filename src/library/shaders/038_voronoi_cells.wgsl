// Voronoi Cells: knob a "Scale" 0.4, knob b "Edge" 0.4
// Living cells that drift and squeeze against each other, with glowing walls; knob b thickens the walls.

fn vc38_hash2(cell: vec2<f32>) -> vec2<f32> {
    let q = bitcast<vec2<u32>>(vec2<i32>(cell));
    var h = (q.x * 1597334677u) ^ (q.y * 3812015801u);
    h = (h ^ (h >> 16u)) * 2246822519u;
    let h2 = (h ^ (h >> 13u)) * 3266489917u;
    return vec2<f32>(f32(h >> 8u), f32(h2 >> 8u)) * (1.0 / 16777216.0);
}

// A smooth back-and-forth of x, 0..1, without a call to sin.
fn vc38_osc(x: vec2<f32>) -> vec2<f32> {
    let k = abs(fract(x) - 0.5) * 2.0;
    return k * k * (3.0 - 2.0 * k);
}

fn vc38_point(cell: vec2<f32>, t: f32) -> vec2<f32> {
    let h = vc38_hash2(cell);
    return 0.12 + 0.76 * vc38_osc(t * (0.06 + 0.08 * h) + h);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let n = 3.0 + 12.0 * a;
    let q = p * n;
    let base = floor(q);
    let f = fract(q);
    var best = 8.0;
    var near_cell = vec2<f32>(0.0);
    var near_off = vec2<f32>(0.0);
    var offs: array<vec2<f32>, 9>;
    for (var j = -1; j <= 1; j++) {
        for (var i = -1; i <= 1; i++) {
            let g = vec2<f32>(f32(i), f32(j));
            let o = g + vc38_point(base + g, t) - f;
            offs[(j + 1) * 3 + i + 1] = o;
            let d = dot(o, o);
            if (d < best) {
                best = d;
                near_cell = base + g;
                near_off = o;
            }
        }
    }
    // Distance to the nearest wall: the bisectors with the other points of the block.
    var wall = 8.0;
    for (var k = 0; k < 9; k++) {
        let o = offs[k];
        let diff = o - near_off;
        if (dot(diff, diff) > 1.0e-5) {
            wall = min(wall, dot(0.5 * (near_off + o), normalize(diff)));
        }
    }
    let pc = px * n;
    let w = 0.01 + 0.09 * b;
    let edge = 1.0 - smoothstep(w - pc, w + pc, wall);
    let hue = fract(0.45 + 0.25 * hash(near_cell + 3.1) + 0.02 * t);
    var cellc = hsv2rgb(vec3<f32>(hue, 0.6, 0.55));
    cellc *= 0.5 + 0.5 * smoothstep(0.0, 0.45, wall);
    // A nucleus in each cell.
    let nuc = 1.0 - smoothstep(0.07 - pc, 0.07 + pc, sqrt(best));
    cellc = mix(cellc, hsv2rgb(vec3<f32>(hue + 0.1, 0.5, 0.9)), nuc);
    var rgb = mix(cellc, vec3<f32>(0.85, 1.0, 0.95), edge);
    rgb += hsv2rgb(vec3<f32>(hue, 0.4, 1.0)) * exp(-wall * 18.0) * 0.35;
    return vec4<f32>(rgb * color, 1.0);
}
