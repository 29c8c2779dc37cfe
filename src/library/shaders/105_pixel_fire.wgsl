// Pixel Fire: knob a "Resolution" 0.4, knob b "Speed" 0.4
fn pf105_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

fn pf105_noise(p: vec2<f32>) -> f32 {
    let i = floor(p);
    let f = p - i;
    let sm = f * f * (3.0 - 2.0 * f);
    return mix(mix(pf105_hash(i), pf105_hash(i + vec2<f32>(1.0, 0.0)), sm.x),
               mix(pf105_hash(i + vec2<f32>(0.0, 1.0)), pf105_hash(i + vec2<f32>(1.0, 1.0)), sm.x), sm.y);
}

fn pf105_fbm(p_in: vec2<f32>) -> f32 {
    var p = p_in;
    var sum = 0.0;
    var amp = 0.5;
    for (var i = 0; i < 4; i = i + 1) {
        sum = sum + amp * pf105_noise(p);
        amp = amp * 0.5;
        p = p * 2.03 + vec2<f32>(1.7, 9.2);
    }
    return sum / 0.9375;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let bass = audio_bass();
    let rows = 16.0 + floor(a * 70.0);
    let q = p * rows;
    let fw = length(fwidth(q)) * 0.7071;
    let cell = floor(q);
    let centre = (cell + 0.5) / rows;
    let y = 0.5 - centre.y;
    let speed = 0.4 + 2.6 * b;
    let n = pf105_fbm(vec2<f32>(centre.x * 3.5, centre.y * 3.0 + t * speed));
    let lick = pf105_noise(vec2<f32>(centre.x * 9.0, centre.y * 6.0 + t * speed * 2.0));
    let height = 0.42 + 0.3 * bass;
    let heat = 1.1 - y / height + (n - 0.5) * 1.2 + (lick - 0.5) * 0.35;
    // A few sparks fly above the flames.
    let spark_row = floor(cell.y + t * speed * rows * 0.25);
    let spark = step(0.985, pf105_hash(vec2<f32>(cell.x, spark_row))) * (1.0 - smoothstep(0.3, 1.0, y));
    let h = max(clamp(heat, 0.0, 1.0), spark * 0.8);
    let level = floor(h * 7.0 + 0.5) / 7.0;
    var rgb = vec3<f32>(clamp(level * 2.2, 0.0, 1.0), clamp(level * 2.2 - 1.0, 0.0, 1.0), clamp(level * 3.0 - 2.4, 0.0, 1.0));
    rgb = rgb + vec3<f32>(0.06, 0.01, 0.02) * (1.0 - y);
    // Thin dark seams between the big pixels, gone when the pixels get small.
    let f = q - cell;
    let edge = min(min(f.x, 1.0 - f.x), min(f.y, 1.0 - f.y));
    let seam = (1.0 - smoothstep(0.04 - fw, 0.04 + fw, edge)) * (1.0 - smoothstep(0.08, 0.2, fw));
    rgb = rgb * (1.0 - 0.35 * seam);
    return vec4<f32>(rgb * color, 1.0);
}
