/*
 * Writes a scene out as the text of one WGSL function, shade, and wraps it in a CustomShader. The
 * text is built from top to bottom: shared values such as speed and kick, the background into col,
 * then a block that places the figure once or once per copy and blends the parts over col. The
 * helpers return WGSL fragments that name variables of this text, so they are valid only where
 * scene_to_wgsl puts them. The text calls hash, rot2 and the sd_ functions without defining them;
 * they have to be there when it is compiled.
 */
#include "ai/scene_wgsl.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "model/text_utf8.h"

namespace kv::ai {
namespace {

enum class Role { Leg, Arm, Ear, Wing, Tail, Head, Hat, Eye, Nose, Mouth, Other };

// Needs lower-case words, as sanitize_scene leaves them. An unknown word is no error: the part is
// drawn but does not move by itself.
Role role_of(std::string_view word) {
  if (word == "leg" || word == "foot") return Role::Leg;
  if (word == "arm" || word == "hand") return Role::Arm;
  if (word == "ear") return Role::Ear;
  if (word == "wing") return Role::Wing;
  if (word == "tail") return Role::Tail;
  if (word == "head") return Role::Head;
  if (word == "hat") return Role::Hat;
  if (word == "eye") return Role::Eye;
  if (word == "nose") return Role::Nose;
  if (word == "mouth") return Role::Mouth;
  return Role::Other;
}

bool ground_background(std::string_view background) {
  return background == "grass" || background == "night" || background == "sunset" || background == "stage";
}

// The name as it may stand in a line comment: printable ASCII only; everything else (line
// breaks among it) becomes "?".
std::string comment_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t code = 0;
    std::size_t length = 1;
    const bool ok = platform::decode_utf8(text, pos, code, length);
    pos += length;
    // A line break let through would end the comment and turn the rest of the name into code. Each
    // character gives one, so a two-byte é becomes a single "?".
    out += ok && code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?';
  }
  return out;
}

// The expressions use t, speed and kick, which must be declared before this one is written.
// "still" and "spin" stay at the origin.
std::string motion_offset(std::string_view motion) {
  if (motion == "bob") return "vec2<f32>(0.0, sin(t * speed * 2.5) * 0.04)";
  if (motion == "float") return "vec2<f32>(sin(t * speed * 0.6) * 0.15, sin(t * speed * 1.1) * 0.06)";
  if (motion == "pulse") return "vec2<f32>(0.0, kick * 0.03)";
  if (motion == "walk") {
    // fract runs from 0 to 1, so x goes from -1.2 to 1.2 and jumps back; both ends lie outside the
    // -0.8 to 0.8 of the picture. Moonwalk runs the same path backwards.
    return "vec2<f32>(fract(t * speed * 0.12 + 0.0) * 2.4 - 1.2, abs(sin(t * speed * 7.0)) * 0.015)";
  }
  if (motion == "moonwalk") {
    return "vec2<f32>(1.2 - fract(t * speed * 0.08 + 0.0) * 2.4, abs(sin(t * speed * 5.0)) * 0.01)";
  }
  return "vec2<f32>(0.0, 0.0)";
}

// Each list starts by declaring col, which the parts are blended into. Where there is a ground it
// is painted last, since step(p.y, -0.3) is 1 at and below -0.3 and so covers stars or sky there.
// The views point at string literals and stay valid.
std::vector<std::string_view> background_statements(std::string_view background) {
  if (background == "space") {
    return {"var col = vec3<f32>(0.0, 0.0, 0.02);",
            "let star = step(0.994, hash(floor(p * 200.0))) * (0.4 + 0.6 * sin(t * 2.0 + hash(floor(p * 200.0)) * 40.0));",
            "col += vec3<f32>(star);"};
  }
  if (background == "sky") {
    return {"var col = mix(vec3<f32>(0.75, 0.9, 1.0), vec3<f32>(0.3, 0.55, 1.0), clamp(p.y + 0.5, 0.0, 1.0));",
            "let cloud = smoothstep(0.5, 0.8, hash(floor(vec2<f32>(p.x * 3.0 + t * 0.04, p.y * 6.0))));",
            "col = mix(col, vec3<f32>(1.0), cloud * 0.5);"};
  }
  if (background == "stage") {
    return {"var col = vec3<f32>(0.03, 0.02, 0.05);",
            "let beam = smoothstep(0.35, 0.0, abs(p.x - origin_x * 0.8) - (0.45 - p.y) * 0.25) * smoothstep(-0.3, 0.45, p.y);",
            "col += vec3<f32>(0.9, 0.85, 0.7) * beam * 0.35;",
            "col = mix(col, vec3<f32>(0.12, 0.1, 0.14) + vec3<f32>(0.9, 0.85, 0.7) * beam * 0.3, step(p.y, -0.3));"};
  }
  if (background == "sunset") {
    return {"var col = mix(vec3<f32>(1.0, 0.5, 0.2), vec3<f32>(0.4, 0.1, 0.5), clamp(p.y * 1.6 + 0.4, 0.0, 1.0));",
            "col += vec3<f32>(1.0, 0.7, 0.3) * 0.4 * exp(-length(p - vec2<f32>(0.0, -0.25)) * 3.0);",
            "col = mix(col, vec3<f32>(0.12, 0.05, 0.1), step(p.y, -0.3));"};
  }
  if (background == "night") {
    return {"var col = mix(vec3<f32>(0.02, 0.02, 0.1), vec3<f32>(0.05, 0.05, 0.2), p.y + 0.5);",
            "let star = step(0.995, hash(floor(p * 160.0))) * (0.5 + 0.5 * sin(t * 3.0 + hash(floor(p * 160.0)) * 30.0));",
            "col += vec3<f32>(star);",
            "col = mix(col, vec3<f32>(1.0, 0.95, 0.8), smoothstep(0.1, 0.09, length(p - vec2<f32>(0.5, 0.28))));",
            "col = mix(col, vec3<f32>(0.05, 0.08, 0.12), step(p.y, -0.3));"};
  }
  if (background == "grass") {
    return {"var col = mix(vec3<f32>(0.55, 0.8, 1.0), vec3<f32>(0.25, 0.5, 0.95), clamp(p.y * 1.5 + 0.4, 0.0, 1.0));",
            "let cloud = smoothstep(0.55, 0.75, hash(floor(vec2<f32>(p.x * 4.0 + t * 0.05, p.y * 8.0))) * step(0.1, p.y));",
            "col = mix(col, vec3<f32>(1.0), cloud * 0.6);",
            "col = mix(col, vec3<f32>(0.25, 0.6, 0.2) * (0.8 + 0.2 * hash(floor(p * 60.0))), step(p.y, -0.3));"};
  }
  return {"var col = vec3<f32>(0.03, 0.03, 0.05);"};
}

// Changes origin_c, which must therefore be a var in the copy loop, and reads seed, seed2 and
// phase to make the copies differ. Walking overwrites x entirely, so the scattered start is lost
// there and seed spreads the copies along the path. "still" adds nothing; "bob", "spin" and
// "float" share the last list, where copies drift upwards.
std::vector<std::string_view> copy_motion_statements(std::string_view motion) {
  if (motion == "walk") return {"origin_c.x = fract(t * speed * 0.08 + seed) * 2.4 - 1.2;"};
  if (motion == "moonwalk") return {"origin_c.x = 1.2 - fract(t * speed * 0.06 + seed) * 2.4;"};
  if (motion == "pulse") return {"origin_c.y += kick * 0.04 * seed;"};
  if (motion == "still") return {};
  return {"origin_c += vec2<f32>(sin(t * speed * (0.4 + seed) + phase) * 0.08, fract(t * speed * 0.05 + seed2) * 1.2 - 0.6 + sin(t * speed + phase) * 0.03);",
          "origin_c.y = origin_c.y * 0.8;"};
}

std::string_view figure_rotation(std::string_view motion) {
  if (motion == "spin") return "let q = rot2(qf, t * speed * 2.0 + phase);";
  if (motion == "float") return "let q = rot2(qf, sin(t * speed * 0.8 + phase) * 0.12);";
  if (motion == "moonwalk") return "let q = rot2(qf, -0.06);";
  return "let q = qf;";
}

// The point a part turns about, in figure coordinates. A leg box with y -0.24 and h 0.14 hangs
// from its top edge: -0.24 + 0.07 = -0.17. A line turns about its first end, so a tail needs
// "from" at the body.
std::array<float, 2> anchor_of(const Part& part, Role role) {
  if ((part.shape == "box" || part.shape == "ellipse") && (role == Role::Leg || role == Role::Arm)) {
    return {part.x, part.y + part.h * 0.5f};
  }
  if (part.shape == "line") return part.from;
  if (part.shape == "triangle" && !part.points.empty()) {
    std::array<float, 2> lowest = part.points.front();
    for (const auto& point : part.points) {
      if (point[1] < lowest[1]) lowest = point;
    }
    return lowest;
  }
  return {part.x, part.y};
}

std::string vec2_text(const std::array<float, 2>& v) { return wgsl_vec2(v[0], v[1]); }

// Moves the sample point and not the shape: subtracting an offset from q shows the part shifted by
// that offset. Two phases meet here: the parameter holds a number as text that alternates between
// parts of a role, while "phase" inside the strings is the WGSL variable of the copy. index counts
// within the role, not over all parts.
std::string part_transform(Role role, std::string_view motion, const std::string& anchor, std::string_view phase,
                           std::size_t index) {
  const std::string k = std::to_string(index);
  switch (role) {
    case Role::Leg:
      if (motion == "walk") {
        return "rot2(q - " + anchor + ", sin(t * speed * 7.0 + " + std::string(phase) + " + phase) * 0.55) + " + anchor;
      }
      if (motion == "moonwalk") {
        // max lets the leg rise, by up to 0.015, only in the half cycle in which the sine is
        // negative; in the other half it slides flat.
        return "q - vec2<f32>(sin(t * speed * 5.0 + " + std::string(phase) +
               " + phase) * 0.08, max(0.0, -sin(t * speed * 5.0 + " + std::string(phase) + " + phase)) * 0.015)";
      }
      break;
    case Role::Arm:
      if (motion == "walk") {
        // The extra half turn makes the first arm swing against the first leg.
        return "rot2(q - " + anchor + ", sin(t * speed * 7.0 + " + std::string(phase) + " + 3.1416 + phase) * 0.45) + " +
               anchor;
      }
      if (motion == "moonwalk") {
        return "rot2(q - " + anchor + ", sin(t * speed * 5.0 + " + std::string(phase) + " + phase) * 0.2) + " + anchor;
      }
      break;
    case Role::Ear:
      return "rot2(q - " + anchor + ", sin(t * speed * 3.0 + phase + " + k + ".0) * 0.12) + " + anchor;
    case Role::Wing:
      return "rot2(q - " + anchor + ", sin(t * speed * 10.0 + phase) * 0.5 * select(1.0, -1.0, " + k +
             " % 2 == 1)) + " + anchor;
    case Role::Tail:
      return "rot2(q - " + anchor + ", sin(t * speed * 9.0 + phase) * 0.35) + " + anchor;
    case Role::Head:
      if (motion == "moonwalk") return "q - vec2<f32>(0.0, abs(sin(t * speed * 5.0 + phase)) * 0.015)";
      if (motion == "bob" || motion == "walk") return "q - vec2<f32>(0.0, abs(sin(t * speed * 7.0 + phase)) * 0.01)";
      break;
    default: break;
  }
  return "q";
}

// Circle, ellipse and box are measured from their own centre, so it is subtracted; triangle and
// line carry their points in figure coordinates. Sizes are halved: a body 0.36 wide gives 0.1800,
// and a line of width 0.03 gives 0.0150.
std::string shape_distance(const Part& part, const std::string& i, const std::string& centre) {
  if (part.shape == "circle") return "sd_circle(q" + i + " - " + centre + ", " + wgsl_float(part.r) + ")";
  if (part.shape == "ellipse") {
    return "sd_ellipse(q" + i + " - " + centre + ", " + wgsl_vec2(part.w * 0.5f, part.h * 0.5f) + ")";
  }
  if (part.shape == "box") {
    return "sd_box(q" + i + " - " + centre + ", " + wgsl_vec2(part.w * 0.5f, part.h * 0.5f) + ")";
  }
  if (part.shape == "triangle" && part.points.size() >= 3) {
    return "sd_triangle(q" + i + ", " + vec2_text(part.points[0]) + ", " + vec2_text(part.points[1]) + ", " +
           vec2_text(part.points[2]) + ")";
  }
  if (part.shape == "line") {
    return "sd_segment(q" + i + ", " + vec2_text(part.from) + ", " + vec2_text(part.to) + ", " +
           wgsl_float(part.width * 0.5f) + ")";
  }
  // Unreachable for a sanitised scene; a far-away circle draws nothing.
  return "sd_circle(q" + i + " - " + centre + ", 0.0000) + 10.0";
}

std::string colour_text(const std::array<float, 3>& c) {
  return "vec3<f32>(" + wgsl_float(c[0]) + ", " + wgsl_float(c[1]) + ", " + wgsl_float(c[2]) + ")";
}

struct Lines {
  std::string text;
  void add(std::size_t indent, std::string_view line) {
    text.append(indent, ' ');
    text += line;
    text += '\n';
  }
};

}  // namespace

std::string wgsl_float(float value) {
  char buffer[64];
  // Fixed notation keeps exponents out of the text, and 64 characters hold even the largest float
  // with four decimals. The smallest size, 0.004, still comes out as 0.0040.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  std::string text = written.ec == std::errc() ? std::string(buffer, written.ptr) : std::string("0.0000");
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string wgsl_vec2(float x, float y) { return "vec2<f32>(" + wgsl_float(x) + ", " + wgsl_float(y) + ")"; }

// Characters that are no hex digits are skipped, so the caller judges a colour by the number of
// digits found.
std::vector<std::uint8_t> hex_digit_values(std::string_view text) {
  std::vector<std::uint8_t> digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(static_cast<std::uint8_t>(c - '0'));
    else if (c >= 'a' && c <= 'f') digits.push_back(static_cast<std::uint8_t>(c - 'a' + 10));
    else if (c >= 'A' && c <= 'F') digits.push_back(static_cast<std::uint8_t>(c - 'A' + 10));
  }
  return digits;
}

std::array<float, 3> scene_colour(std::string_view text) {
  constexpr std::array<float, 3> kDefault = {0.75f, 0.75f, 0.75f};
  std::string word(utf8::trim_white_space(text));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word.starts_with('#')) {
    const std::vector<std::uint8_t> d = hex_digit_values(std::string_view(word).substr(1));
    // A single digit n stands for nn, and n * 16 + n is n * 17: f gives 255 and 8 gives 136.
    if (d.size() == 3) return {d[0] * 17 / 255.0f, d[1] * 17 / 255.0f, d[2] * 17 / 255.0f};
    if (d.size() == 6 || d.size() == 8) {
      return {(d[0] * 16 + d[1]) / 255.0f, (d[2] * 16 + d[3]) / 255.0f, (d[4] * 16 + d[5]) / 255.0f};
    }
    return kDefault;
  }
  struct Named {
    std::string_view names[3];
    std::array<float, 3> rgb;
  };
  static constexpr Named kNamed[] = {
      {{"red"}, {0.9f, 0.12f, 0.12f}},
      {{"tan", "beige"}, {0.85f, 0.7f, 0.5f}},
      {{"pink"}, {1.0f, 0.45f, 0.7f}},
      {{"gold", "yellow"}, {1.0f, 0.85f, 0.2f}},
      {{"blue"}, {0.2f, 0.4f, 0.95f}},
      {{"cyan", "teal"}, {0.2f, 0.85f, 0.9f}},
      {{"grey", "gray", "silver"}, {0.65f, 0.65f, 0.68f}},
      {{"skin", "peach"}, {0.95f, 0.78f, 0.65f}},
      {{"white"}, {0.96f, 0.96f, 0.96f}},
      {{"black"}, {0.05f, 0.05f, 0.06f}},
      {{"brown"}, {0.55f, 0.33f, 0.15f}},
      {{"green"}, {0.2f, 0.7f, 0.25f}},
      {{"orange"}, {1.0f, 0.55f, 0.1f}},
      {{"purple", "violet"}, {0.6f, 0.3f, 0.9f}},
  };
  if (word.empty()) return kDefault;
  for (const Named& named : kNamed) {
    for (std::string_view name : named.names) {
      if (!name.empty() && name == word) return named.rgb;
    }
  }
  return kDefault;
}

std::string scene_to_wgsl(const Scene& scene) {
  Lines out;
  out.add(0, "// Scene: " + comment_safe(scene.name) + " (" + std::to_string(scene.parts.size()) + " parts, " +
                 comment_safe(scene.background) + " background, " + comment_safe(scene.motion) + " motion)");
  out.add(0, "fn shade(uv: vec2<f32>, p_in: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {");
  out.add(4, "let p = vec2<f32>(p_in.x, -p_in.y); // scene space: y up, ground at -0.3");
  out.add(4, "let speed = 0.4 + a * 1.6;");
  out.add(4, "let size = 0.5 + b * 1.0;");
  // 1 at the start of a beat and falling fast: halfway it is 0.5 cubed, 0.125.
  out.add(4, "let kick = pow(1.0 - fract(beat), 3.0);");
  out.add(4, "let origin = " + motion_offset(scene.motion) + ";");
  out.add(4, "let origin_x = origin.x;");
  for (std::string_view line : background_statements(scene.background)) out.add(4, line);

  // Both branches open a block and declare phase, fscale, origin_c and qf, so the lines after them
  // need not know which was taken.
  if (scene.copies <= 1) {
    out.add(4, "{");
    out.add(8, "let phase = 0.0;");
    out.add(8, "let fscale = size;");
    out.add(8, "let origin_c = origin;");
    out.add(8, "let qf = (p - origin_c) / fscale;");
  } else {
    out.add(4, "for (var ci: i32 = 0; ci < " + std::to_string(scene.copies) + "; ci++) {");
    out.add(8, "let fi = f32(ci);");
    out.add(8, "let seed = hash(vec2<f32>(fi, 7.0));");
    out.add(8, "let seed2 = hash(vec2<f32>(fi, 3.0));");
    out.add(8, "var origin_c = vec2<f32>((seed - 0.5) * 1.5, (seed2 - 0.5) * 0.8);");
    out.add(8, "let phase = seed * 6.2831;");
    for (std::string_view line : copy_motion_statements(scene.motion)) out.add(8, line);
    out.add(8, "let fscale = size * (0.35 + 0.4 * seed2);");
    out.add(8, "let qf = (p - origin_c) / fscale;");
  }
  out.add(8, figure_rotation(scene.motion));
  // qf was divided by fscale, so distances come out in figure units; multiplying by scale_in
  // brings them back. At a scale of 0.5 a distance of 0.1 becomes 0.05.
  out.add(8, "let scale_in = fscale;");
  if (ground_background(scene.background) && scene.copies <= 1) {
    // Takes only x from origin_c, so the shadow stays on the ground while the figure bounces. It
    // comes before the parts, which cover it.
    out.add(8, "let shadow = sd_fill(sd_ellipse(p - vec2<f32>(origin_c.x, -0.31), vec2<f32>(0.25, 0.03) * size)) * 0.5;");
    out.add(8, "col = mix(col, col * 0.4, shadow);");
  }

  const std::string pulse = scene.motion == "pulse" ? " * (1.0 + kick * 0.25)" : "";
  std::size_t legs = 0, arms = 0, ears = 0, wings = 0;
  for (std::size_t index = 0; index < scene.parts.size(); ++index) {
    const Part& part = scene.parts[index];
    const Role role = role_of(part.role);
    std::size_t role_index = 0;
    switch (role) {
      case Role::Leg: role_index = legs++; break;
      case Role::Arm: role_index = arms++; break;
      case Role::Ear: role_index = ears++; break;
      case Role::Wing: role_index = wings++; break;
      default: break;
    }
    // An even index starts at 0 and an odd one half a turn later, so the first and second leg
    // swing in opposition. The count is per role, so parts listed between them do not disturb
    // this.
    const std::string_view phase = role_index % 2 == 0 ? "0.0" : "3.1416";
    const std::string anchor = vec2_text(anchor_of(part, role));
    const std::string centre = wgsl_vec2(part.x, part.y);
    const std::string i = std::to_string(index);
    out.add(8, "let q" + i + " = " + part_transform(role, scene.motion, anchor, phase, role_index) + ";");
    out.add(8, "let d" + i + " = " + shape_distance(part, i, centre) + " * scale_in;");
    // Blending over what is already in col puts later parts on top, which is why the order of the
    // list matters.
    out.add(8, "col = mix(col, " + colour_text(scene_colour(part.color)) + " * sd_shade(d" + i +
                   ", vec2<f32>(-0.4, 1.0), q" + i + " - " + centre + ")" + pulse + ", sd_fill(d" + i + "));");
  }
  out.add(4, "}");
  out.add(4, "return vec4<f32>(col * color, 1.0);");
  out.add(0, "}");
  return std::move(out.text);
}

CustomShader scene_custom_shader(const Scene& scene, std::string_view description) {
  CustomShader shader;
  shader.name = scene.name;
  shader.prompt = std::string(description);
  shader.code = scene_to_wgsl(scene);
  // The labels of the shader's a and b: a sets speed and b sets size in the text above, so names
  // and formulas must change together.
  shader.param_a = "Speed";
  shader.param_b = "Size";
  return shader;
}

}  // namespace kv::ai
