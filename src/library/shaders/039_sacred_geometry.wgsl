// Sacred Geometry: knob a "Rotation" 0.3, knob b "Layers" 0.5
// A flower of life in gold with turning hexagrams and rings; knob b grows it outwards.

// Which hexagonal ring of the unit triangular lattice the lattice point c is on.
fn sg39_ring(c: vec2<f32>) -> f32 {
    let k = max(max(abs(dot(c, vec2<f32>(0.8660254, 0.5))), abs(c.y)), abs(dot(c, vec2<f32>(-0.8660254, 0.5))));
    return round(k / 0.8660254);
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = length(fwidth(p)) * 0.7071;
    let spin = t * (0.03 + 0.5 * a);
    let rr = 0.11 - 0.02 * floor(b * 2.99);
    let q = rot2(p, spin) / rr;
    // Nearest point of the triangular lattice, then the circles of it and its six neighbours.
    let s = vec2<f32>(1.0, 1.7320508);
    let ga = q - s * floor(q / s + 0.5);
    let gb = q - s * floor((q - 0.5 * s) / s + 0.5) - 0.5 * s;
    let c0 = q - select(gb, ga, dot(ga, ga) < dot(gb, gb));
    // Circles whose centres lie within `layers` hexagonal rings of the middle.
    let layers = 1.0 + floor(b * 2.99);
    var d = mix(8.0, abs(length(q - c0) - 1.0), step(sg39_ring(c0), layers + 0.01));
    for (var k = 0; k < 6; k++) {
        let an = f32(k) * 1.0471976;
        let c = c0 + vec2<f32>(cos(an), sin(an));
        d = min(d, mix(8.0, abs(length(q - c) - 1.0), step(sg39_ring(c), layers + 0.01)));
    }
    d *= rr;
    let limit = (layers + 1.0) * rr;
    let r = length(p);
    let flower = 1.0 - smoothstep(0.0012, 0.0012 + 1.5 * px, d);
    let outer = 1.0 - smoothstep(0.0015, 0.0015 + 1.5 * px, abs(r - limit));

    // Two hexagrams turning against each other, and breathing rings.
    var hex = 8.0;
    for (var k = 0; k < 2; k++) {
        let fk = f32(k);
        let big = limit * (1.25 + 0.2 * fk);
        let qq = rot2(p, -spin * (2.0 + fk) + fk * 0.5235988);
        let v0 = vec2<f32>(0.0, big);
        let v1 = rot2(v0, 2.0943951);
        let v2 = rot2(v0, -2.0943951);
        hex = min(hex, abs(sd_triangle(qq, v0, v1, v2)));
        hex = min(hex, abs(sd_triangle(-qq, v0, v1, v2)));
    }
    let tri = 1.0 - smoothstep(0.001, 0.001 + 1.5 * px, hex);
    let breathe = limit * (1.5 + 0.08 * sin(t));
    let ring = 1.0 - smoothstep(0.0015, 0.0015 + 1.5 * px, abs(r - breathe));

    let gold = vec3<f32>(1.0, 0.78, 0.35);
    var rgb = mix(vec3<f32>(0.03, 0.02, 0.12), vec3<f32>(0.0, 0.0, 0.03), smoothstep(0.0, 0.8, r));
    rgb += gold * exp(-d * 150.0) * 0.25;
    rgb += gold * flower + gold * outer * 0.9;
    rgb += vec3<f32>(0.55, 0.7, 1.0) * tri * 0.7 + vec3<f32>(0.6, 0.5, 1.0) * ring * 0.6;
    return vec4<f32>(rgb * color, 1.0);
}
