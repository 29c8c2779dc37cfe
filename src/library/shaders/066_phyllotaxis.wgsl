// Phyllotaxis: knob a "Density" 0.4, knob b "Dot Size" 0.5
// Seeds set at the golden angle, as in a sunflower head: the whole head turns and swells run
// out through the seeds along its spiral arms.
const ph66_GA: f32 = 0.381966011;

fn ph66_fib(k: f32) -> f32 {
    return floor(pow(1.618034, k) / 2.236068 + 0.5);
}

// The seed nearest to the point (radius r, angle s in turns, seed index n = (r / c)^2) among the
// corners of its cell in the lattice spanned by Fibonacci steps k and k + 1: (squared distance,
// seed index).
fn ph66_zone(r: f32, s: f32, n: f32, c: f32, k: f32) -> vec2<f32> {
    let f1 = ph66_fib(k);
    let f2 = ph66_fib(k + 1.0);
    let v1 = vec2<f32>(f1, f1 * ph66_GA - floor(f1 * ph66_GA + 0.5));
    let v2 = vec2<f32>(f2, f2 * ph66_GA - floor(f2 * ph66_GA + 0.5));
    let det = v1.x * v2.y - v1.y * v2.x;
    let i0 = floor((n * v2.y - s * v2.x) / det);
    let j0 = floor((v1.x * s - v1.y * n) / det);
    var best = vec2<f32>(1.0e9, 0.0);
    for (var corner = 0; corner < 4; corner++) {
        let m = (i0 + f32(corner & 1)) * f1 + (j0 + f32(corner >> 1u)) * f2;
        if (m >= 0.0) {
            let rm = c * sqrt(m);
            let d2 = r * r + rm * rm - 2.0 * r * rm * cos(TAU * (s - m * ph66_GA));
            if (d2 < best.x) {
                best = vec2<f32>(d2, m);
            }
        }
    }
    return best;
}

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let px = max(length(fwidth(p)), 1.0e-5);
    let c = 0.06 - 0.045 * a;
    let r = length(p);
    let s = atan2(p.y, p.x) / TAU - 0.02 * t;
    let n = (r / c) * (r / c);
    let k = max(floor(log(1.6 * sqrt(n) * 2.236068 + 1.0) / log(1.618034)), 2.0);
    let z1 = ph66_zone(r, s, n, c, k);
    let z2 = ph66_zone(r, s, n, c, k + 1.0);
    let best = select(z2, z1, z1.x < z2.x);
    let m = best.y;
    let d = sqrt(max(best.x, 0.0));
    let swell = 0.5 + 0.5 * sin(0.35 * sqrt(m) - 2.5 * t);
    let radius = c * (0.25 + 0.5 * b) * (0.75 + 0.35 * swell);
    let dot_cover = 1.0 - smoothstep(radius - px, radius + px, d);
    let hue = fract(0.88 + 0.22 * sqrt(m) * c + 0.08 * swell + 0.02 * t);
    let seed = hsv2rgb(vec3<f32>(hue, 0.85 - 0.25 * swell, 0.45 + 0.55 * swell));
    let shading = 0.75 + 0.25 * (1.0 - d / max(radius, 1.0e-4));
    var rgb = vec3<f32>(0.03, 0.015, 0.02) + hsv2rgb(vec3<f32>(hue, 0.9, 0.12)) * exp(-max(d - radius, 0.0) / c * 3.0);
    rgb = mix(rgb, seed * shading, dot_cover);
    return vec4<f32>(rgb * color, 1.0);
}
