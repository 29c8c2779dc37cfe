// Gradient Wash: knob a "Scale" 0.4, knob b "Palette" 0.4
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let ang = 0.12 * t + 0.6;
    let dir = vec2<f32>(cos(ang), sin(ang));
    let side = vec2<f32>(-dir.y, dir.x);
    let along = dot(p, dir);
    // Broad bands sweeping across, gently bent by a slow wave.
    let s = along * (0.5 + 1.8 * a) + 0.18 * sin(dot(p, side) * 1.6 + 0.35 * t) + 0.04 * t;
    let phase = vec3<f32>(0.0, 0.08, 0.16) + vec3<f32>(0.5, 0.62, 0.8) * b;
    var rgb = 0.58 + 0.38 * cos(TAU * (vec3<f32>(s * 0.6) + phase));
    // A soft light washing over the bands.
    let wash = 0.5 + 0.5 * sin(dot(p, side) * 2.2 - 0.5 * t + along * 0.8);
    rgb = rgb * (0.78 + 0.22 * wash);
    return vec4<f32>(rgb * color, 1.0);
}
