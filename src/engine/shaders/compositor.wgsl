// All compositor passes share one bind group layout and one uniform struct.
// Every pass draws a single fullscreen triangle.

// ---------------------------------------------------------------------------
// Uniform block: sixteen vec4s, 256 bytes, one dynamic-offset slot per pass.
// ---------------------------------------------------------------------------

struct Uniforms {
    // time (s), beat (continuous), opacity/amount, mode
    a: vec4<f32>,
    // comp width, comp height, source width, source height (pixels)
    b: vec4<f32>,
    // param_a, param_b, pass-specific (text wipe fraction, wipe flag)
    p: vec4<f32>,
    // tint colour rgb, w unused
    color: vec4<f32>,
    // translate x, translate y, scale, rotation (radians)
    xf: vec4<f32>,
    // audio level, bass, mid, high (0..1)
    audio: vec4<f32>,
    // up to 32 ISF input values
    isf: array<vec4<f32>, 8>,
    // stretch width, stretch height, crop left, crop right
    xf2: vec4<f32>,
    // crop top, crop bottom, empty-frame base (composite: above 0.5), spare
    xf3: vec4<f32>,
};

@group(0) @binding(0) var<uniform> u: Uniforms;
@group(0) @binding(1) var t0: texture_2d<f32>;
@group(0) @binding(2) var t1: texture_2d<f32>;
@group(0) @binding(3) var samp: sampler;

// ---------------------------------------------------------------------------
// Vertex stage
// ---------------------------------------------------------------------------

struct VsOut {
    @builtin(position) pos: vec4<f32>,
    // (0, 0) at the top left, (1, 1) at the bottom right
    @location(0) uv: vec2<f32>,
};

// Vertices (-1, 1), (3, 1), (-1, -3): one triangle over the whole target.
@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> VsOut {
    let x = f32((i << 1u) & 2u);
    let y = f32(i & 2u);
    var o: VsOut;
    o.pos = vec4<f32>(2.0 * x - 1.0, 1.0 - 2.0 * y, 0.0, 1.0);
    o.uv = vec2<f32>(x, y);
    return o;
}

const PI: f32 = 3.14159265;
const TAU: f32 = 6.2831853;
// Twelve directions evenly round the circle, the first along +x.
const RING12 = array<vec2<f32>, 12>(
    vec2<f32>(1.0, 0.0), vec2<f32>(0.8660254, 0.5), vec2<f32>(0.5, 0.8660254),
    vec2<f32>(0.0, 1.0), vec2<f32>(-0.5, 0.8660254), vec2<f32>(-0.8660254, 0.5),
    vec2<f32>(-1.0, 0.0), vec2<f32>(-0.8660254, -0.5), vec2<f32>(-0.5, -0.8660254),
    vec2<f32>(0.0, -1.0), vec2<f32>(0.5, -0.8660254), vec2<f32>(0.8660254, -0.5));

// ---------------------------------------------------------------------------
// Shared functions (also offered to custom shaders)
// ---------------------------------------------------------------------------

fn aspect() -> f32 {
    return u.b.x / u.b.y;
}

fn sample0(uv: vec2<f32>) -> vec4<f32> {
    return textureSampleLevel(t0, samp, uv, 0.0);
}

fn resolution() -> vec2<f32> {
    return vec2<f32>(u.b.x, u.b.y);
}

// Centred, aspect-corrected: y spans -0.5..0.5, x spans +-aspect/2.
fn centered(uv: vec2<f32>) -> vec2<f32> {
    return (uv - 0.5) * vec2<f32>(aspect(), 1.0);
}

fn uncenter(p: vec2<f32>) -> vec2<f32> {
    return p / vec2<f32>(aspect(), 1.0) + 0.5;
}

fn rot2(v: vec2<f32>, angle: f32) -> vec2<f32> {
    let c = cos(angle);
    let s = sin(angle);
    return vec2<f32>(c * v.x - s * v.y, s * v.x + c * v.y);
}

// Centred coordinates with the layer's inverse transform; positive y moves the content up.
fn layer_coords(uv: vec2<f32>) -> vec2<f32> {
    var c = centered(uv);
    c = c - vec2<f32>(u.xf.x, -u.xf.y);
    c = rot2(c, -u.xf.w);
    return c / (max(u.xf.z, 0.0001) * max(u.xf2.xy, vec2<f32>(0.0001)));
}

// Hard-edged crop box in the layer's content space.
fn crop_mask(uv: vec2<f32>) -> f32 {
    let c = layer_coords(uv);
    let asp = aspect();
    let in_x = c.x >= (-0.5 + u.xf2.z) * asp && c.x <= (0.5 - u.xf2.w) * asp;
    let in_y = c.y >= -0.5 + u.xf3.x && c.y <= 0.5 - u.xf3.y;
    return select(0.0, 1.0, in_x && in_y);
}

// Hue in turns.
fn hsv2rgb(hsv: vec3<f32>) -> vec3<f32> {
    let k = clamp(abs(fract(vec3<f32>(hsv.x) + vec3<f32>(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0,
                  vec3<f32>(0.0), vec3<f32>(1.0));
    return hsv.z * mix(vec3<f32>(1.0), k, hsv.y);
}

fn rgb2hsv(rgb: vec3<f32>) -> vec3<f32> {
    let k = vec4<f32>(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    let p = mix(vec4<f32>(rgb.b, rgb.g, k.w, k.z), vec4<f32>(rgb.g, rgb.b, k.x, k.y), step(rgb.b, rgb.g));
    let q = mix(vec4<f32>(p.x, p.y, p.w, rgb.r), vec4<f32>(rgb.r, p.y, p.z, p.x), step(p.x, rgb.r));
    let d = q.x - min(q.w, q.y);
    let e = 1.0e-10;
    return vec3<f32>(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

fn audio_level() -> f32 {
    return u.audio.x;
}

fn audio_bass() -> f32 {
    return u.audio.y;
}

fn audio_mid() -> f32 {
    return u.audio.z;
}

fn audio_high() -> f32 {
    return u.audio.w;
}

// ---------------------------------------------------------------------------
// Shape toolkit: signed distances, negative inside
// ---------------------------------------------------------------------------

fn sd_circle(p: vec2<f32>, r: f32) -> f32 {
    return length(p) - r;
}

fn sd_ellipse(p: vec2<f32>, r: vec2<f32>) -> f32 {
    // A zero radius gives an empty shape instead of NaN.
    let rr = max(r, vec2<f32>(1.0e-6));
    return (length(p / rr) - 1.0) * min(rr.x, rr.y);
}

fn sd_box(p: vec2<f32>, b: vec2<f32>) -> f32 {
    let d = abs(p) - b;
    return length(max(d, vec2<f32>(0.0))) + min(max(d.x, d.y), 0.0);
}

fn sd_segment(p: vec2<f32>, a: vec2<f32>, b: vec2<f32>, w: f32) -> f32 {
    let pa = p - a;
    let ba = b - a;
    // A segment whose ends coincide is a dot.
    let h = clamp(dot(pa, ba) / max(dot(ba, ba), 1.0e-12), 0.0, 1.0);
    return length(pa - ba * h) - w;
}

fn sd_triangle(p: vec2<f32>, a: vec2<f32>, b: vec2<f32>, c: vec2<f32>) -> f32 {
    let e0 = b - a;
    let e1 = c - b;
    let e2 = a - c;
    let r0 = p - a;
    let r1 = p - b;
    let r2 = p - c;
    let q0 = r0 - e0 * clamp(dot(r0, e0) / max(dot(e0, e0), 1.0e-12), 0.0, 1.0);
    let q1 = r1 - e1 * clamp(dot(r1, e1) / max(dot(e1, e1), 1.0e-12), 0.0, 1.0);
    let q2 = r2 - e2 * clamp(dot(r2, e2) / max(dot(e2, e2), 1.0e-12), 0.0, 1.0);
    let s = sign(e0.x * e2.y - e0.y * e2.x);
    let d = min(min(vec2<f32>(dot(q0, q0), s * (r0.x * e0.y - r0.y * e0.x)),
                    vec2<f32>(dot(q1, q1), s * (r1.x * e1.y - r1.y * e1.x))),
                vec2<f32>(dot(q2, q2), s * (r2.x * e2.y - r2.y * e2.x)));
    return -sqrt(d.x) * sign(d.y);
}

// Smooth union; k about 0.05. k = 0 is the hard union.
fn sd_smin(a: f32, b: f32, k: f32) -> f32 {
    let kk = max(k, 1.0e-6);
    let h = clamp(0.5 + 0.5 * (b - a) / kk, 0.0, 1.0);
    return mix(b, a, h) - kk * h * (1.0 - h);
}

fn sd_fill(d: f32) -> f32 {
    return 1.0 - smoothstep(-0.002, 0.002, d);
}

fn sd_stroke(d: f32, w: f32) -> f32 {
    return 1.0 - smoothstep(w - 0.002, w + 0.002, abs(d));
}

// blur = 0 is a hard edge.
fn sd_shadow(d: f32, blur: f32) -> f32 {
    return 1.0 - smoothstep(0.0, max(blur, 1.0e-6), d);
}

fn sd_shade(d: f32, light: vec2<f32>, p: vec2<f32>) -> f32 {
    return 0.55 + 0.45 * clamp(-40.0 * d, 0.0, 1.0)
        * (0.5 + 0.5 * dot(normalize(p + 0.0001), normalize(light)));
}

// ---------------------------------------------------------------------------
// Luma and hash
// ---------------------------------------------------------------------------

fn luma(rgb: vec3<f32>) -> f32 {
    return dot(rgb, vec3<f32>(0.299, 0.587, 0.114));
}

// Pseudo-random 0..1.
fn hash(p: vec2<f32>) -> f32 {
    return fract(sin(dot(p, vec2<f32>(127.1, 311.7))) * 43758.5453);
}

// ---------------------------------------------------------------------------
// Pipeline constants: a pipeline built for one mode sets its mode here, so that
// the shader compiler keeps only that mode's code; the mode in the uniform block
// is then not read. The default, -1, takes the mode from the uniform block.
// ---------------------------------------------------------------------------

override PIPELINE_GENERATOR_MODE: i32 = -1;
override PIPELINE_EFFECT_MODE: i32 = -1;
override PIPELINE_BLEND_MODE: i32 = -1;
// False where the layer covers the whole target uncropped: the crop mask is 1.
override PIPELINE_CROP: bool = true;
// 1 where the composite's base is the empty frame, opaque black, which is then not read from t0;
// 0 where the base is t0; -1 asks the uniform block (xf3.z above 0.5 for the empty frame).
override PIPELINE_BLACK_BASE: i32 = -1;
// True where the effect's or composite's input textures are the size of its target, as in the
// engine's frames: the texel under each pixel centre is read as it stands, which is what the
// filtered sample there gives, for less work.
override PIPELINE_TEXEL_READS: bool = false;

fn pipeline_read_at_pixel(t: texture_2d<f32>, pos: vec4<f32>, uv: vec2<f32>) -> vec4<f32> {
    if (PIPELINE_TEXEL_READS) {
        return textureLoad(t, vec2<i32>(pos.xy), 0);
    }
    return textureSampleLevel(t, samp, uv, 0.0);
}

fn pipeline_mode(constant_mode: i32) -> i32 {
    if (constant_mode >= 0) {
        return constant_mode;
    }
    return i32(u.a.w);
}

// ---------------------------------------------------------------------------
// Built-in generators; mode = Generator index
// 0 Solid, 1 Plasma, 2 Bars, 3 Tunnel, 4 Checker, 5 Noise, 6 Strobe, 7 Gradient
// ---------------------------------------------------------------------------

@fragment
fn fs_generator(in: VsOut) -> @location(0) vec4<f32> {
    let uv = in.uv;
    let c = layer_coords(uv);
    let t = u.a.x;
    let beat = u.a.y;
    let mode = pipeline_mode(PIPELINE_GENERATOR_MODE);
    let pa = u.p.x;
    let pb = u.p.y;
    let col = u.color.rgb;
    var rgb = vec3<f32>(0.0);
    switch mode {
        case 0: {
            rgb = col;
        }
        case 1: {
            let sc = 2.0 + 10.0 * pa;
            let v = sin(c.x * sc + t)
                + sin((c.y * sc + t) * 0.7)
                + sin((c.x + c.y) * sc * 0.5 + 1.3 * t)
                + sin(length(c) * sc * 1.5 - t);
            rgb = hsv2rgb(vec3<f32>(v * 0.125 + 0.05 * t + pb, 0.85, 1.0)) * col;
        }
        case 2: {
            let n = 2.0 + floor(30.0 * pa);
            let jump = floor(beat) * pb * 0.5;
            let v = step(0.5, fract(c.x * n + 0.25 * t + jump));
            rgb = col * v;
        }
        case 3: {
            let r = length(c);
            let ang = atan2(c.y, c.x);
            let z = (0.1 + 0.5 * pa) / max(r, 0.001) + t;
            let rings = step(0.5, fract(z));
            let spokes = step(0.5, fract(ang / TAU * 8.0 + 0.1 * t));
            let v = abs(rings - spokes) * smoothstep(0.0, 0.25, r);
            rgb = hsv2rgb(vec3<f32>(0.05 * z + pb, 0.6, 1.0)) * col * v;
        }
        case 4: {
            let n = 2.0 + floor(20.0 * pa);
            let cell = floor(c * n + vec2<f32>(0.2 * t, 0.0));
            var v = abs(fract((cell.x + cell.y) * 0.5)) * 2.0;
            // Beat Flip: inverts on every odd beat.
            if (pb > 0.5 && fract(floor(beat) * 0.5) > 0.25) {
                v = 1.0 - v;
            }
            rgb = col * v;
        }
        case 5: {
            // Output pixels, not layer coordinates.
            let grain = 1.0 + 30.0 * pa;
            let cell = floor(uv * vec2<f32>(u.b.x, u.b.y) / grain);
            let f = floor(30.0 * t);
            let n = hash(cell + f);
            let chroma = vec3<f32>(hash(cell + f + 1.7), hash(cell + f + 3.1), hash(cell + f + 5.3));
            rgb = mix(vec3<f32>(n), chroma, pb) * col;
        }
        case 6: {
            // 1, 2, 4, 8 or 16 flashes a beat, lit for 5 % to 55 % of each.
            let rate = exp2(floor(4.0 * pb));
            let ph = fract(beat * rate);
            rgb = select(vec3<f32>(0.0), col, ph < 0.05 + 0.5 * pa);
        }
        case 7: {
            let h = c.x * 0.3 * (1.0 + 3.0 * pa) + 0.1 * t;
            rgb = hsv2rgb(vec3<f32>(h, 1.0 - pb, 1.0)) * col;
        }
        default: {
            rgb = vec3<f32>(0.0);
        }
    }
    return vec4<f32>(rgb, 1.0);
}

// ---------------------------------------------------------------------------
// Media source: image, video or text page fitted into the composition
// ---------------------------------------------------------------------------

@fragment
fn fs_source(in: VsOut) -> @location(0) vec4<f32> {
    let c = layer_coords(in.uv);
    let comp = aspect();
    let src = u.b.z / max(u.b.w, 1.0);
    // Fit to height, or to width when the picture is wider than the composition.
    var size = vec2<f32>(src, 1.0);
    if (src > comp) {
        size = vec2<f32>(comp, comp / src);
    }
    let s = c / size + 0.5;
    let inside = all(s >= vec2<f32>(0.0)) && all(s <= vec2<f32>(1.0));
    let picture = sample0(clamp(s, vec2<f32>(0.0), vec2<f32>(1.0)));
    // Text entrance wipe: only the part left of the fraction p.z shows.
    let wiped = u.p.w > 0.5 && s.x > u.p.z;
    if (inside && !wiped) {
        return picture * vec4<f32>(u.color.rgb, u.a.z);
    }
    return vec4<f32>(0.0);
}

// ---------------------------------------------------------------------------
// Built-in effects; mode = EffectKind index
// 0 HueShift, 1 Invert, 2 Pixelate, 3 Kaleidoscope, 4 Mirror, 5 RgbSplit,
// 6 Posterize, 7 Wave, 8 ZoomRotate, 9 BrightnessContrast, 10 Edges, 11 Blur,
// 12 Vignette, 13 Tile, 14 Colorize, 15 Glitch, 16 Scanlines, 17 Twirl,
// 18 Threshold, 19 Strobe, 20 Bloom, 21 Halftone, 22 Grain, 23 Sharpen,
// 24 Fisheye, 25 RadialBlur, 26 Duotone, 27 Solarize, 28 Shake, 29 Emboss
// ---------------------------------------------------------------------------

@fragment
fn fs_effect(in: VsOut) -> @location(0) vec4<f32> {
    let uv = in.uv;
    let amt = u.a.z;
    let prm = u.p.x;
    let t = u.a.x;
    let beat = u.a.y;
    let asp = u.b.x / u.b.y;
    let px = 1.0 / vec2<f32>(u.b.x, u.b.y);
    let mode = pipeline_mode(PIPELINE_EFFECT_MODE);
    let src = pipeline_read_at_pixel(t0, in.pos, uv);
    // Colour effects change res.rgb and keep the input's alpha.
    var res = src;
    switch mode {
        case 0: {
            var hsv = rgb2hsv(src.rgb);
            hsv.x = fract(hsv.x + amt);
            res = vec4<f32>(hsv2rgb(hsv), src.a);
        }
        case 1: {
            res = vec4<f32>(mix(src.rgb, 1.0 - src.rgb, amt), src.a);
        }
        case 2: {
            let cells = mix(u.b.y, 6.0, pow(amt, 0.35));
            let grid = vec2<f32>(cells * asp, cells);
            res = sample0((floor(uv * grid) + 0.5) / grid);
        }
        case 3: {
            let segs = 2.0 + floor(12.0 * prm);
            let q = (uv - 0.5) * vec2<f32>(asp, 1.0);
            let r = length(q);
            var ang = atan2(q.y, q.x) + t * amt;
            let seg = TAU / segs;
            ang = abs(fract(ang / seg + 0.5) - 0.5) * seg;
            res = sample0(vec2<f32>(cos(ang), sin(ang)) * r / vec2<f32>(asp, 1.0) + 0.5);
        }
        case 4: {
            var m = uv;
            if (prm > 0.5) {
                m.y = 0.5 - abs(m.y - 0.5);
            } else {
                m.x = 0.5 - abs(m.x - 0.5);
            }
            res = mix(src, sample0(m), amt);
        }
        case 5: {
            let d = vec2<f32>(cos(TAU * prm), sin(TAU * prm)) * amt * 0.05;
            let r = sample0(uv + d);
            let b = sample0(uv - d);
            res = vec4<f32>(r.r, src.g, b.b, max(src.a, max(r.a, b.a)));
        }
        case 6: {
            let levels = mix(32.0, 2.0, amt);
            res = vec4<f32>(floor(src.rgb * levels + 0.5) / levels, src.a);
        }
        case 7: {
            let f = 4.0 + 40.0 * prm;
            let d = vec2<f32>(sin(uv.y * f + 4.0 * t), cos(uv.x * f + 3.0 * t)) * amt * 0.04;
            res = sample0(uv + d);
        }
        case 8: {
            var q = (uv - 0.5) * vec2<f32>(asp, 1.0);
            q = rot2(q, -amt * TAU) / (1.0 + 4.0 * prm);
            res = sample0(q / vec2<f32>(asp, 1.0) + 0.5);
        }
        case 9: {
            let contrast = 2.0 * prm;
            let bright = 2.0 * (amt - 0.5);
            res = vec4<f32>(clamp((src.rgb - 0.5) * contrast + 0.5 + bright, vec3<f32>(0.0), vec3<f32>(1.0)), src.a);
        }
        case 10: {
            // Sobel on luma; the top row is at -1 px in y.
            let tl = luma(sample0(uv + vec2<f32>(-px.x, -px.y)).rgb);
            let tc = luma(sample0(uv + vec2<f32>(0.0, -px.y)).rgb);
            let tr = luma(sample0(uv + vec2<f32>(px.x, -px.y)).rgb);
            let ml = luma(sample0(uv + vec2<f32>(-px.x, 0.0)).rgb);
            let mr = luma(sample0(uv + vec2<f32>(px.x, 0.0)).rgb);
            let bl = luma(sample0(uv + vec2<f32>(-px.x, px.y)).rgb);
            let bc = luma(sample0(uv + vec2<f32>(0.0, px.y)).rgb);
            let br = luma(sample0(uv + vec2<f32>(px.x, px.y)).rgb);
            let gx = -tl - 2.0 * ml - bl + tr + 2.0 * mr + br;
            let gy = -tl - 2.0 * tc - tr + bl + 2.0 * bc + br;
            let e = clamp(length(vec2<f32>(gx, gy)) * (1.0 + 4.0 * prm), 0.0, 1.0);
            res = vec4<f32>(mix(src.rgb, src.rgb * e + e * prm * 0.5, amt), src.a);
        }
        case 11: {
            let r = 0.02 * amt;
            var sum = src;
            for (var i = 0; i < 12; i = i + 1) {
                let d = RING12[i] * vec2<f32>(1.0 / asp, 1.0);
                sum = sum + sample0(uv + d * r) + sample0(uv + 0.5 * d * r);
            }
            res = sum / 25.0;
        }
        case 12: {
            let q = (uv - 0.5) * vec2<f32>(asp, 1.0);
            let soft = 0.1 + 0.6 * prm;
            let v = 1.0 - smoothstep(0.75 - soft, 0.75, length(q) * (0.6 + amt));
            res = vec4<f32>(src.rgb * mix(1.0, v, amt), src.a);
        }
        case 13: {
            let n = 1.0 + floor(7.0 * prm);
            res = mix(src, sample0(fract(uv * n)), amt);
        }
        case 14: {
            let tint = hsv2rgb(vec3<f32>(prm, 0.8, 1.0)) * luma(src.rgb);
            res = vec4<f32>(mix(src.rgb, tint, amt), src.a);
        }
        case 15: {
            // The slices change four times a beat.
            let slices = 4.0 + floor(40.0 * prm);
            let row = floor(uv.y * slices);
            let h = hash(vec2<f32>(row, floor(4.0 * beat)));
            let shift = select(0.0, (h - 0.5) * amt * 0.3, h > 1.0 - amt);
            let g = sample0(vec2<f32>(uv.x + shift, uv.y));
            let r = sample0(vec2<f32>(uv.x + 1.5 * shift, uv.y));
            res = vec4<f32>(r.r, g.g, g.b, g.a);
        }
        case 16: {
            let lines = u.b.y * (0.1 + 0.4 * prm);
            let s = 0.5 + 0.5 * sin(uv.y * lines * PI);
            res = vec4<f32>(src.rgb * mix(1.0, s, amt), src.a);
        }
        case 17: {
            // Amount 0.5 leaves the picture untouched.
            var q = (uv - 0.5) * vec2<f32>(asp, 1.0);
            let radius = 0.1 + 0.9 * prm;
            let f = max(0.0, 1.0 - length(q) / radius);
            q = rot2(q, (amt - 0.5) * 4.0 * PI * f * f);
            res = sample0(q / vec2<f32>(asp, 1.0) + 0.5);
        }
        case 18: {
            res = vec4<f32>(mix(src.rgb, vec3<f32>(step(prm, luma(src.rgb))), amt), src.a);
        }
        case 19: {
            let rate = exp2(floor(4.0 * prm));
            let on = fract(beat * rate) < 0.5;
            res = vec4<f32>(select(src.rgb * (1.0 - amt), src.rgb, on), src.a);
        }
        case 20: {
            let rad = (0.004 + 0.03 * prm) * vec2<f32>(1.0 / asp, 1.0);
            var glow = vec3<f32>(0.0);
            for (var i = 0; i < 12; i = i + 1) {
                let ang = TAU * f32(i) / 12.0;
                let ring = select(1.0, 0.5, i % 2 == 0);
                let s = sample0(uv + vec2<f32>(cos(ang), sin(ang)) * rad * ring).rgb;
                glow = glow + max(s - 0.45, vec3<f32>(0.0));
            }
            // Not clamped: the composite clamps the blended colour.
            res = vec4<f32>(src.rgb + glow / 12.0 * amt * 3.0, src.a);
        }
        case 21: {
            let cells = mix(140.0, 24.0, prm);
            let grid = vec2<f32>(cells * asp, cells);
            let s = sample0((floor(uv * grid) + 0.5) / grid);
            let l = luma(s.rgb);
            let d = length(fract(uv * grid) - 0.5);
            let spot = 1.0 - smoothstep(0.75 * l - 0.08, 0.75 * l, d);
            let ink = s.rgb / max(l, 0.05) * spot;
            res = vec4<f32>(mix(src.rgb, clamp(ink, vec3<f32>(0.0), vec3<f32>(1.0)), amt), src.a);
        }
        case 22: {
            let size = 1.0 + 6.0 * prm;
            let g = floor(uv * vec2<f32>(u.b.x, u.b.y) / size) + fract(17.3 * t) * 100.0;
            // Not clamped.
            res = vec4<f32>(src.rgb + (hash(g) - 0.5) * amt * 0.7, src.a);
        }
        case 23: {
            let d = (1.0 + 3.0 * prm) * px;
            let blur = (sample0(uv + vec2<f32>(d.x, 0.0)) + sample0(uv - vec2<f32>(d.x, 0.0))
                + sample0(uv + vec2<f32>(0.0, d.y)) + sample0(uv - vec2<f32>(0.0, d.y))) * 0.25;
            res = vec4<f32>(clamp(src.rgb + (src.rgb - blur.rgb) * amt * 4.0, vec3<f32>(0.0), vec3<f32>(1.0)), src.a);
        }
        case 24: {
            // Amount below 0.5 gives a barrel, above 0.5 a pincushion.
            let q = centered(uv);
            let k = (amt - 0.5) * 2.0 * (0.5 + 2.0 * prm);
            let s = uncenter(q * (1.0 + k * dot(q, q)));
            let inside = all(s >= vec2<f32>(0.0)) && all(s <= vec2<f32>(1.0));
            let bent = sample0(clamp(s, vec2<f32>(0.0), vec2<f32>(1.0)));
            res = select(vec4<f32>(0.0), bent, inside);
        }
        case 25: {
            let q = centered(uv);
            var sum = vec4<f32>(0.0);
            for (var i = 0; i < 12; i = i + 1) {
                let k = f32(i) / 12.0;
                let s = uncenter(rot2(q * (1.0 - 0.35 * k * amt), 0.6 * k * prm * amt));
                sum = sum + sample0(clamp(s, vec2<f32>(0.0), vec2<f32>(1.0)));
            }
            res = sum / 12.0;
        }
        case 26: {
            let dark = hsv2rgb(vec3<f32>(prm, 0.85, 0.25));
            let light = hsv2rgb(vec3<f32>(fract(prm + 0.5), 0.55, 1.0));
            res = vec4<f32>(mix(src.rgb, mix(dark, light, luma(src.rgb)), amt), src.a);
        }
        case 27: {
            let solarized = select(src.rgb, 1.0 - src.rgb, src.rgb > vec3<f32>(prm));
            res = vec4<f32>(mix(src.rgb, solarized, amt), src.a);
        }
        case 28: {
            let rate = 4.0 + 56.0 * prm;
            let n = floor(t * rate);
            let j = vec2<f32>(hash(vec2<f32>(n, 1.0)), hash(vec2<f32>(2.0, n))) - 0.5;
            res = sample0(clamp(uv + j * amt * 0.12 * vec2<f32>(1.0 / asp, 1.0), vec2<f32>(0.0), vec2<f32>(1.0)));
        }
        case 29: {
            // Along the diagonal, in output pixels.
            let d = (1.0 + 3.0 * prm) * px;
            let e = 0.5 + 4.0 * (luma(sample0(uv - d).rgb) - luma(sample0(uv + d).rgb));
            res = vec4<f32>(mix(src.rgb, vec3<f32>(e), amt), src.a);
        }
        default: {
            res = src;
        }
    }
    return res;
}

// ---------------------------------------------------------------------------
// Blend modes; mode = BlendMode index
// 0 Normal, 1 Add, 2 Multiply, 3 Screen, 4 Overlay, 5 Difference, 6 Lighten, 7 Darken
// ---------------------------------------------------------------------------

fn blend(base: vec3<f32>, top: vec3<f32>, mode: i32) -> vec3<f32> {
    switch mode {
        case 1: {
            return base + top;
        }
        case 2: {
            return base * top;
        }
        case 3: {
            return 1.0 - (1.0 - base) * (1.0 - top);
        }
        case 4: {
            // Decided per channel on the base; exactly 0.5 takes the upper branch.
            let low = 2.0 * base * top;
            let high = 1.0 - 2.0 * (1.0 - base) * (1.0 - top);
            return select(high, low, base < vec3<f32>(0.5));
        }
        case 5: {
            return abs(base - top);
        }
        case 6: {
            return max(base, top);
        }
        case 7: {
            return min(base, top);
        }
        default: {
            return top;
        }
    }
}

// ---------------------------------------------------------------------------
// Composite: t0 is everything below (or the empty frame, see PIPELINE_BLACK_BASE), t1 this layer
// ---------------------------------------------------------------------------

@fragment
fn fs_composite(in: VsOut) -> @location(0) vec4<f32> {
    var black_base = u.xf3.z > 0.5;
    if (PIPELINE_BLACK_BASE >= 0) {
        black_base = PIPELINE_BLACK_BASE == 1;
    }
    var base = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    if (!black_base) {
        base = pipeline_read_at_pixel(t0, in.pos, in.uv);
    }
    let top = pipeline_read_at_pixel(t1, in.pos, in.uv);
    var alpha = top.a * u.a.z;
    if (PIPELINE_CROP) {
        alpha = alpha * crop_mask(in.uv);
    }
    let mixed = clamp(blend(base.rgb, top.rgb, pipeline_mode(PIPELINE_BLEND_MODE)), vec3<f32>(0.0), vec3<f32>(1.0));
    return vec4<f32>(mix(base.rgb, mixed, alpha), 1.0 - (1.0 - base.a) * (1.0 - alpha));
}

// ---------------------------------------------------------------------------
// Master output: fades to black by the master opacity; always opaque
// ---------------------------------------------------------------------------

@fragment
fn fs_master(in: VsOut) -> @location(0) vec4<f32> {
    let c = sample0(in.uv);
    return vec4<f32>(c.rgb * u.a.z, 1.0);
}
