/*
 * Drives a local model through writing a WGSL function: builds the prompts, sends them, parses the
 * reply and feeds failures back until a shader passes or the attempts run out. The prompt builders
 * and the reply parsers form one contract, since the labels and code fence requested in the format
 * text are what the parsers search for. The attempt loop keeps its state in local variables and
 * reaches the model, the GPU check and the status line only through the caller's hooks. The
 * keyword table serves a separate step, choosing a preset that suits the description.
 */
#include "local_ai/local_shader_agent.h"

#include <charconv>
#include <cstdlib>

#include "model/text_utf8.h"
#include "text/unicode_case.h"

namespace kv {

// Keywords must be lower case, because they are compared byte for byte with the lowered
// description. They match anywhere in the text, even inside a longer word, so "star" also counts
// for "start". Order matters too: on equal scores the later record wins.
const std::array<ExampleKeywords, 43> EXAMPLE_KEYWORDS = {{
    {"Ring Tunnel", {"tunnel", "warp", "hyperspace", "portal", "vortex"}},
    {"Starfield", {"star", "galaxy", "cosmic", "space", "universe", "night sky"}},
    {"Hypno Spiral", {"spiral", "hypno", "trance", "swirl", "twist"}},
    {"Kaleido Flower", {"flower", "kaleido", "mandala", "petal", "bloom"}},
    {"Grid Pulse", {"grid", "cyber", "tron", "laser", "neon"}},
    {"Triangle Mosaic", {"triangle", "crystal", "mosaic", "shard", "diamond"}},
    {"Honeycomb", {"hex", "honeycomb", "cells"}},
    {"Liquid Marble", {"liquid", "marble", "ink", "fluid", "psychedelic", "acid", "melt"}},
    {"Aurora", {"aurora", "northern", "ambient", "chill", "dream", "calm"}},
    {"Lava Blobs", {"lava", "blob", "fire", "magma", "funk", "hot"}},
    {"Storm Clouds", {"cloud", "storm", "thunder", "smoke", "fog", "dark"}},
    {"Ocean Dusk", {"ocean", "sea", "wave", "beach", "sunset", "summer", "tropical"}},
    {"Beat Rings", {"ring", "ripple", "drop", "kick", "bass", "circle"}},
    {"EQ Bars", {"equalizer", "spectrum", "audio", "edm", "dance", "meter"}},
    {"Flash Grid", {"flash", "disco", "party", "club", "strobe"}},
    {"Pulse Orb", {"orb", "sun", "glow", "pulse", "energy"}},
    {"Hearts", {"heart", "love", "valentine", "romance", "romantic"}},
    {"Jellyfish", {"jellyfish", "jelly", "medusa", "underwater", "deep sea"}},
    {"Oscilloscope", {"line", "oscilloscope", "signal", "sine", "wire"}},
    {"Synthwave", {"synthwave", "80s", "retro", "outrun", "miami", "vaporwave"}},
    {"VHS", {"vhs", "tape", "90s", "lofi", "lo-fi", "analog"}},
    {"Pixel Rain", {"matrix", "code", "rain", "hacker", "digital"}},
    {"Glitch Blocks", {"glitch", "broken", "error", "distort", "dubstep", "noise"}},
    {"Bokeh", {"bokeh", "soft", "romantic", "love", "ballad", "piano"}},
    {"Sparkles", {"sparkle", "glitter", "christmas", "magic", "twinkle"}},
    {"Log Spiral", {"spiral", "swirl", "vortex", "coil"}},
    {"Hex Tunnel", {"hex", "hexagon", "honeycomb tunnel"}},
    {"Neon Highway", {"road", "highway", "drive", "horizon", "outrun road"}},
    {"Voronoi Shards", {"voronoi", "cells", "shatter", "cracked", "glass"}},
    {"Truchet Tiles", {"tile", "maze", "truchet", "pipes"}},
    {"Moiré", {"moire", "interference", "op art", "optical"}},
    {"Fireflies", {"firefly", "fireflies", "forest", "night", "lantern"}},
    {"Confetti", {"confetti", "celebration", "birthday", "carnival"}},
    {"Ember Rise", {"ember", "spark", "campfire", "ash"}},
    {"Pixel Fire", {"fire", "flame", "burn", "inferno"}},
    {"City Skyline", {"city", "skyline", "skyscraper", "urban", "downtown"}},
    {"Desert Sunset", {"desert", "sunset", "dune", "sahara", "horizon sun"}},
    {"Rain Window", {"rain", "window", "wet", "drizzle", "rainy"}},
    {"Circuit Board", {"circuit", "board", "pcb", "chip", "electronics"}},
    {"Double Helix", {"dna", "helix", "strand", "genetic"}},
    {"Kick Burst", {"burst", "explosion", "impact", "shockwave"}},
    {"Isometric Cubes", {"cube", "isometric", "blocks", "voxel"}},
    {"Slow Nebula", {"nebula", "clouds of gas", "deep space", "milky way"}},
}};

namespace {

// Returned when neither a shader name nor a keyword occurs in the description.
constexpr std::string_view kFallbackPreset = "Liquid Marble";
constexpr std::string_view kSpace = " \t\r\n\v\f";

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

// Works in two passes: a shader named outright in the description wins at once, in the order of
// shader_names, and only then are the keyword records scored.
std::string pick_example_preset(std::string_view description, std::span<const std::string_view> shader_names) {
  const std::string text = unicode_lower(description);
  for (std::string_view name : shader_names) {
    const std::string lower = unicode_lower(name);
    // Very short names would turn up inside unrelated words. The limit counts bytes, so "VHS" is
    // skipped here and can still be reached through its keyword.
    if (lower.size() <= 3) continue;
    if (contains(text, lower)) return std::string(name);
    // Dropping the plural lets "Hearts" match "a beating heart". The loop removes each trailing s,
    // so "Glass" shrinks to "gla", which the length test below then rejects as too short to be
    // telling.
    std::string_view stem = lower;
    while (stem.ends_with('s')) stem.remove_suffix(1);
    if (stem.size() > 3 && contains(text, stem)) return std::string(name);
  }
  int best = 0;
  std::string_view preset = kFallbackPreset;
  for (const ExampleKeywords& record : EXAMPLE_KEYWORDS) {
    int score = 0;
    for (std::string_view keyword : record.keywords) score += contains(text, keyword) ? 1 : 0;
    // Without the test for a positive score, a record with no hits would tie with the initial 0
    // and replace the fallback. For "love song", Hearts and Bokeh both score 1, and Bokeh wins as
    // the later one.
    if (score > 0 && score >= best) {
      best = score;
      preset = record.preset;
    }
  }
  return std::string(preset);
}

// Finds the first line that starts with the label, ignoring Markdown heading and bold marks before
// it. The label is case-sensitive. That first line decides: if its value is empty the result is
// empty, and later lines are not tried.
std::optional<std::string> find_reply_field(std::string_view reply, std::string_view label) {
  while (!reply.empty()) {
    const size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    // On the last line end is npos, and npos + 1 wraps to 0: substr would return the same text
    // again and the loop would never finish.
    reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf8::trim_white_space(line);
    const size_t start = line.find_first_not_of(" #*");
    // A line of only spaces, # and * gives npos, for which substr would throw.
    line = start == std::string_view::npos ? std::string_view() : line.substr(start);
    if (!line.starts_with(label)) continue;
    std::string_view value = utf8::trim_white_space(line.substr(label.size()));
    while (value.starts_with('*')) value.remove_prefix(1);
    while (value.ends_with('*')) value.remove_suffix(1);
    // Trimmed a second time because removing the stars can expose spaces: "**NAME:** Neon Rain"
    // leaves "** Neon Rain" after the label, then " Neon Rain".
    value = utf8::trim_white_space(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Takes the first fenced block only; text around it and later blocks are ignored. An empty block
// counts as no code.
std::optional<std::string> extract_reply_code(std::string_view reply) {
  const size_t open = reply.find("```");
  if (open == std::string_view::npos) return std::nullopt;
  // Skips the rest of the fence line, so a language tag such as "wgsl" does not end up in the
  // code.
  const size_t line_end = reply.find('\n', open + 3);
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view body = reply.substr(line_end + 1);
  // With no closing fence, find gives npos and the whole remainder is kept, so a reply that stops
  // early still yields code to be judged by the later checks.
  body = body.substr(0, body.find("```"));
  body = utf8::trim_white_space(body);
  if (body.empty()) return std::nullopt;
  return std::string(body);
}

// Reads only the first word, so "128 BPM" gives 128, while "128bpm" is refused because the number
// does not fill the word. The 0 that the reply format asks for when no song is named falls below
// the range and becomes "no tempo".
std::optional<float> parse_reply_bpm(std::string_view value) {
  value = utf8::trim_white_space(value);
  std::string_view word = value.substr(0, value.find_first_of(kSpace));
  // from_chars does not accept a leading plus sign.
  if (word.starts_with('+')) word.remove_prefix(1);
  double number = 0.0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number, std::chars_format::general);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  // Written as a negated range so that NaN, which from_chars can parse, fails as well.
  if (!(number >= 20.0 && number <= 300.0)) return std::nullopt;
  return float(number);
}

std::string_view example_effect_code() {
  return R"(// Splits red and blue around the pixel, jumping on every beat and fading within it.
fn effect(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {
    let pulse = 1.0 - fract(beat);
    let dist = a * (0.01 + 0.04 * pulse * pulse);
    let dir = vec2<f32>(cos(b * TAU), sin(b * TAU)) * dist;
    let base = sample0(uv);
    let red = sample0(uv + dir).r;
    let blue = sample0(uv - dir).b;
    // Darker corners, stronger with the amount.
    let vignette = 1.0 - a * 0.8 * smoothstep(0.25, 0.8, length(p));
    return vec4<f32>(vec3<f32>(red, base.g, blue) * color * vignette, base.a);
}
)";
}

// The function name in this signature has to agree with the entry function of the task, because a
// reply lacking "fn " plus that name is sent back.
std::string local_generator_block() {
  return "Write exactly one function with this signature, with functions of your own above it if you need them:\n"
         "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32>\n\n"
         "uv is 0..1 across the screen; p is centred and aspect-corrected (y from -0.5 to 0.5): prefer p for shapes; "
         "t is the time in seconds; beat counts beats, and fract(beat) is the phase: use it so the picture moves with "
         "the music; a and b are the user's knobs 0..1, name them in KNOB_A and KNOB_B; color is a tint to multiply "
         "in; return RGBA with alpha 1.0.\n\n"
         "Available, do not redefine: hsv2rgb, rgb2hsv, hash, rot2, sd_circle, sd_box, sd_fill, sd_stroke, sd_smin, "
         "audio_bass, audio_mid, audio_high, PI, TAU.\n\n"
         "For a named object (a heart, a fish, a star): build its outline from sd_circle, sd_ellipse, sd_box, "
         "sd_triangle and sd_segment joined with min() or sd_smin, colour it with sd_fill, and make sure it is "
         "clearly visible and moving. No abstract noise for an object.\n\n"
         "Rules: WGSL only (vec2<f32>(...) constructors, float literals like 1.0, var for anything reassigned); no "
         "bindings, uniforms, structs or entry points; no texture sampling; loops of at most 32 iterations; the "
         "result must vary across the screen and over time, never one flat colour.";
}

// Counterpart of local_generator_block for effects, which read an input image through sample0
// instead of drawing from nothing.
std::string local_effect_block() {
  return "Write exactly one function with this signature, with functions of your own above it if you need them:\n"
         "fn effect(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32>\n\n"
         "sample0(coords) reads the input image at 0..1 coordinates, and sample0(uv) is this pixel; uv is this "
         "pixel's coordinates; p is centred and aspect-corrected, and uncenter(p) converts back for sample0; t is "
         "the time in seconds; beat counts beats, and fract(beat) is the phase.\n\n"
         "a is the amount 0..1: at 0 the effect must be invisible (return sample0(uv)), at 1 full; b is a second "
         "knob 0..1; color is a tint.\n\n"
         "Available: hsv2rgb, rgb2hsv, hash, rot2, PI, TAU.\n\n"
         "Rules: WGSL only (vec2<f32>(...) constructors, float literals like 1.0, var for anything reassigned); no "
         "bindings, uniforms or entry points; at most 16 sample0 calls per pixel; the image must come out visibly "
         "changed at a = 1.";
}

// The labels here must stay spelled exactly as in the find_reply_field calls of
// run_local_shader_attempts. A label changed in one place only would silently give the default
// name or knob labels, or no tempo.
std::string local_reply_format(std::string_view entry_function) {
  return "Reply in exactly this format and nothing else:\n"
         "NAME: <a short name, at most 3 words>\n"
         "BPM: <the song's tempo if the description names a song, otherwise 0>\n"
         "KNOB_A: <a label for knob a>\n"
         "KNOB_B: <a label for knob b>\n"
         "```wgsl\n"
         "<your functions, then fn " +
         std::string(entry_function) +
         "(...)>\n"
         "```";
}

std::string local_effect_request(std::string_view description) {
  return std::string(description) +
         "\n\nHere is a working effect in the right format. Use it as a starting point and change what it does to "
         "the image so that it matches the description above.\n```wgsl\n" +
         std::string(example_effect_code()) + "```";
}

std::string local_generator_request(std::string_view description, std::string_view example_name,
                                    std::string_view example_code) {
  // Trimmed so that the newline added before the closing fence is the only one, however the
  // example's own text ends.
  std::string code(utf8::trim_white_space(example_code));
  return std::string(description) + "\n\nHere is a working shader in the right format (\"" +
         std::string(example_name) +
         "\"). Edit it rather than starting over: change only the shapes, colours and motion needed to match the "
         "description above, do not touch its structure, and answer briefly.\n```wgsl\n" +
         code + "\n```";
}

std::string local_system_prompt(std::string_view head, std::string_view intro, std::string_view entry_function) {
  // Only the exact name "effect" selects the effect rules; any other name gets the generator
  // rules, whose signature is "shade", while the reply format repeats whatever name was passed.
  const std::string block = entry_function == "effect" ? local_effect_block() : local_generator_block();
  return std::string(head) + " " + std::string(intro) + ".\n\n" + block + "\n\n" + local_reply_format(entry_function);
}

namespace {

// Attempts count from 0 inside and from 1 on screen, so attempt 1 reads "(attempt 2)". The
// trailing dots are cut off again before the label is returned.
std::string attempt_label(const LocalShaderTask& task, int attempt) {
  std::string label = attempt == 0 ? "Local model is " + task.mode_word + " the " + task.kind_word + "..."
                                   : "Local model is fixing the " + task.kind_word + " (attempt " +
                                         std::to_string(attempt + 1) + ")...";
  while (label.ends_with("...")) label.resize(label.size() - 3);
  return label;
}

}  // namespace

// Each attempt generates a reply, extracts the code and has it checked. A bad reply becomes
// feedback for the next attempt, whereas a generation error ends the job. The hooks are called
// directly, so this blocks for as long as they do.
Result<LocalShaderReply> run_local_shader_attempts(const LocalShaderTask& task, const LocalShaderHooks& hooks) {
  std::string first_request = task.first_request;
  // Only the latest failure is remembered, which keeps the conversation at four turns at most
  // however many attempts are made.
  std::optional<std::pair<std::string, std::string>> last_exchange;  // the reply and its feedback
  hooks.status("Loading local model...");
  for (int attempt = 0; attempt < kLocalShaderAttempts; ++attempt) {
    const std::string label = attempt_label(task, attempt);
    // Captures by reference, so calling it again after last_exchange or first_request has changed
    // builds the shortened conversation.
    auto conversation = [&] {
      std::vector<ChatMessage> turns{{"system", task.system_prompt}, {"user", first_request}};
      if (last_exchange) {
        turns.push_back({"assistant", last_exchange->first});
        turns.push_back({"user", last_exchange->second});
      }
      return turns;
    };
    std::vector<ChatMessage> turns = conversation();
    Result<std::string> reply = hooks.generate(turns, kLocalShaderTokens, label);
    // When the context overflows, the failed exchange is given up first: the model loses its
    // feedback but keeps the full request. More than two turns means there is such an exchange to
    // drop.
    if (!reply && reply.error() == kContextOverflow && turns.size() > 2) {
      last_exchange.reset();
      turns = conversation();
      reply = hooks.generate(turns, kLocalShaderTokens, label);
    }
    // Second step down, and the first one on an opening attempt, which has only two turns. If the
    // plain request is already in use nothing is left to shorten, and the overflow is returned as
    // the error. These retries do not use up attempts, so one attempt may call generate three
    // times.
    if (!reply && reply.error() == kContextOverflow && first_request != task.plain_request) {
      first_request = task.plain_request;  // for the rest of the job
      turns = conversation();
      reply = hooks.generate(turns, kLocalShaderTokens, label);
    }
    // Any error still standing, a cancelled generation included, ends the job with its text
    // unchanged instead of counting as a failed attempt.
    if (!reply) return std::unexpected(reply.error());

    std::string feedback;
    const std::optional<std::string> code = extract_reply_code(*reply);
    // Both text checks come before the GPU test, so a reply without usable code costs no check and
    // gets feedback that names the format problem.
    if (!code) {
      feedback = "Your reply had no ```wgsl code block.";
    } else if (!contains(*code, "fn " + task.entry_function)) {
      feedback = "The code block must define " + task.entry_function + "(...).";
    } else {
      LocalShaderReply result;
      result.code = *code;
      // Missing fields never fail an attempt: an absent tempo is parsed as empty text and gives no
      // value, and the name and knobs fall back to fixed labels.
      result.bpm = parse_reply_bpm(find_reply_field(*reply, "BPM:").value_or(""));
      result.name = find_reply_field(*reply, "NAME:").value_or("Local AI");
      result.knob_a = find_reply_field(*reply, "KNOB_A:").value_or("A");
      result.knob_b = find_reply_field(*reply, "KNOB_B:").value_or("B");
      hooks.status("Testing \"" + result.name + "\" on the GPU...");
      std::optional<std::string> verdict = hooks.check(result.code);
      // An empty verdict means the code passed; otherwise its text goes to the model as the
      // feedback.
      if (!verdict) return result;
      feedback = *verdict;
    }
    // Replaces the previous exchange, and restores one if an overflow dropped it, so the next
    // attempt sees this reply together with what was wrong with it.
    last_exchange = {*reply, feedback + "\n\nFix it and reply again in the required format."};
  }
  // Reached only when every attempt produced a reply and each was turned down; the last feedback
  // is not part of this message.
  return fail("Gave up after " + std::to_string(kLocalShaderAttempts) + " attempts without a working " +
              task.kind_word + ". Try a clearer description, or a bigger model under Models...");
}

}  // namespace kv
