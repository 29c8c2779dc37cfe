// Beat Shatter: knob a "Shards" 0.4, knob b "Force" 0.5
fn bs103_hash(p: vec2<f32>) -> f32 {
    var p3 = fract(vec3<f32>(p.x, p.y, p.x) * 0.1031);
    p3 = p3 + dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// The unbroken picture, in picture units.
fn bs103_picture(w: vec2<f32>, t: f32) -> vec3<f32> {
    let r = length(w);
    let v = sin(r * 13.0 - 2.0 * t + atan2(w.y, w.x) * 3.0);
    let hue = fract(0.62 + 0.12 * v + 0.25 * r + 0.02 * t);
    return hsv2rgb(vec3<f32>(hue, 0.7, 0.55 + 0.45 * v * v));
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let env = pow(1.0 - fract(beat), 3.0);
    let n = 3.0 + 10.0 * a;
    let q = p * n;
    let fw = length(fwidth(q)) * 0.7071;
    let cell = floor(q);
    let f = q - cell;
    // Each cell is cut along one of its diagonals into two triangles.
    let flip = bs103_hash(cell + 0.31) > 0.5;
    var v0 = vec2<f32>(0.0, 0.0);
    var v1 = vec2<f32>(1.0, 0.0);
    var v2 = vec2<f32>(0.0, 1.0);
    var sub = 0.0;
    if (flip) {
        v2 = vec2<f32>(1.0, 1.0);
        if (f.x < f.y) {
            v1 = vec2<f32>(1.0, 1.0);
            v2 = vec2<f32>(0.0, 1.0);
            sub = 1.0;
        }
    } else if (f.x + f.y > 1.0) {
        v0 = vec2<f32>(1.0, 1.0);
        sub = 1.0;
    }
    let centroid = (v0 + v1 + v2) / 3.0;
    let h = bs103_hash(cell * 1.7 + sub * 0.53 + floor(beat) * 0.013);
    let force = (0.25 + 0.75 * b) * env;
    let dir = normalize(centroid - 0.5 + vec2<f32>(h - 0.5, 0.37 - h) + 1.0e-3);
    let offset = dir * force * 0.14;
    let ang = (h - 0.5) * force * 1.6;
    let scale = 1.0 - 0.3 * force * (0.5 + h);
    let s = centroid + rot2(f - centroid - offset, -ang) / scale;
    let sd = sd_triangle(s, v0, v1, v2);
    let fill = 1.0 - smoothstep(-fw, fw, sd * scale + 0.015);
    let picture = bs103_picture((cell + s) / n, t) * (1.0 + 0.8 * env * h);
    let rim = exp(-abs(sd) * 45.0) * env * fill;
    let backlight = vec3<f32>(0.02, 0.015, 0.04) + vec3<f32>(0.35, 0.2, 0.6) * env * env * 0.5;
    var rgb = mix(backlight, picture, fill);
    rgb = rgb + vec3<f32>(1.0, 0.95, 0.9) * rim * 0.8;
    return vec4<f32>(rgb * color, 1.0);
}
