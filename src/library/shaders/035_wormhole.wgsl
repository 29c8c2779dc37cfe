// Wormhole: knob a "Speed" 0.4, knob b "Twist" 0.5
// A swirling throat of cosmic cloud pulling towards a bright core; knob b winds the swirl tighter.

fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let r = max(length(p), 1.0e-4);
    let depth = 0.3 / r;
    let z = depth + t * (0.3 + 2.5 * a);
    let twist = 0.3 + 2.5 * b;
    let swirl = atan2(p.y, p.x) + twist * depth * 0.6 + 0.3 * t;
    // Whole angular frequencies keep the pattern seamless around the throat.
    var n = sin(3.0 * swirl + 2.0 * z);
    n += 0.6 * sin(5.0 * swirl - 3.1 * z + 1.3 * sin(2.0 * swirl + z));
    n += 0.35 * sin(8.0 * swirl + 5.3 * z + 2.0 * sin(swirl - 0.7 * z));
    n += 0.2 * sin(13.0 * swirl - 8.9 * z);
    let dz = fwidth(z);
    let calm = 1.0 - smoothstep(0.3, 1.5, dz);
    let cloud = mix(0.5, 0.5 + 0.5 * n / 2.15, calm);
    let streak = pow(max(0.0, sin(6.0 * swirl + 1.5 * z)), 12.0) * calm;
    let hue = fract(0.62 + 0.12 * cloud + 0.03 * floor(z * 0.2) + 0.02 * t);
    var rgb = hsv2rgb(vec3<f32>(hue, 0.7, 1.0)) * cloud * cloud * 1.2;
    rgb += vec3<f32>(0.8, 0.9, 1.0) * streak * 0.6;
    rgb *= smoothstep(0.0, 0.15, r) * (1.0 - smoothstep(0.3, 1.2, r)) + 0.15;
    rgb += vec3<f32>(0.85, 0.9, 1.0) * 0.012 / (r + 0.01);
    rgb += hsv2rgb(vec3<f32>(0.75, 0.6, 1.0)) * exp(-r * 9.0) * 0.5;
    return vec4<f32>(rgb * color, 1.0);
}
