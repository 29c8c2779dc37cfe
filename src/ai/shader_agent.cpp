/*
 * Holds a conversation in which a language model writes a WGSL shader and the host tests it until
 * one passes. write_shader_cloud builds the system prompt, the tool description and the first
 * message from the job, then sends requests in a loop. Each submission that fails goes back as a
 * tool error, so the next request carries both the failed code and the reason. The growing message
 * list is the memory of the exchange and is sent whole each time. The loop ends with an accepted
 * shader, a cancellation, a failed request, a second reply without a tool call or the request
 * limit.
 */
#include "ai/shader_agent.h"

#include <utility>
#include <vector>

#include "ai/shader_check.h"
#include "model/text_utf8.h"

namespace kv::ai {
namespace {

// Ends without a space, because shader_system_prompt adds the one before the intro.
constexpr std::string_view kHead = "You are the visual content agent inside Kavaleon, a live VJ application.";
// Both intros stop without a full stop, since kTail continues the same sentence with a comma.
constexpr std::string_view kGeneratorIntro =
    "The user describes a visual and you write it as a real-time WGSL fragment function that runs as a looping "
    "generator clip";
constexpr std::string_view kEffectIntro =
    "The user describes a video effect and you write a real-time WGSL fragment function that transforms the image "
    "of a clip, a layer or the whole show";
constexpr std::string_view kTail = ", then submit it with the submit_shader tool.";

// The signature here must keep the name that entry_function returns for a generator, as the tool
// description repeats it. The 0 asked for when no tempo is known lies outside the range
// submitted_bpm accepts and so becomes "no tempo".
constexpr std::string_view kGeneratorBlock = R"(SONGS: The description may be a scene, a mood, or the name of a song or artist. For a song, think about its genre, tempo, energy, instruments, colours and imagery, design a visual that fits, name the clip after the song, and estimate the song's tempo in BPM (give 0 when the description is no song or you do not know the tempo).

CONTRACT: Write exactly one entry function with this signature:
fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32>
Functions of your own may stand above it; give them distinctive names.

PARAMETERS:
- uv: texture coordinates 0..1, (0,0) at the top left.
- p: centred, aspect-corrected coordinates with the layer transform applied: y from -0.5 to 0.5, x from -aspect/2 to aspect/2. Prefer p for shapes.
- t: the clip time in seconds, already scaled by the clip's speed.
- beat: the continuous beat count of the master clock; fract(beat) is the phase and floor(beat) the count. Use it to pulse in time with the music.
- a, b: two user knobs 0..1. Give them meaningful jobs and name them in param_a and param_b.
- color: the user's tint, white by default. Multiply or mix it in.

AUDIO: audio_level(), audio_bass(), audio_mid() and audio_high() give live levels 0..1 (0 without audio input). Combine them with beat and t so that the visual still moves without audio.

RESULT: RGBA without premultiplication; alpha 1.0 for full-frame visuals, lower where the layer beneath is to show.

EXISTING FUNCTIONS (call them, never redefine them):
- hsv2rgb(vec3<f32>) -> vec3<f32>, rgb2hsv(vec3<f32>) -> vec3<f32>
- hash(vec2<f32>) -> f32: pseudo-random 0..1
- rot2(v: vec2<f32>, angle: f32) -> vec2<f32>: v rotated by angle
- the constants PI and TAU
- audio_level(), audio_bass(), audio_mid(), audio_high() -> f32
SHAPE TOOLKIT (signed distances in p space, negative inside):
- sd_circle(p, r), sd_box(p, half_size: vec2<f32>), sd_segment(p, a, b, width), sd_ellipse(p, radii: vec2<f32>), sd_triangle(p, a, b, c)
- sd_smin(d1, d2, k): smooth union
- sd_fill(d) -> coverage 0..1; sd_stroke(d, width): an outline
- sd_shadow(d, blur): a soft shadow mask; sd_shade(d, light_dir: vec2<f32>, p): simple lighting
When the description names a thing (an animal, a person, an object, a building, a landscape), build a recognisable stylised silhouette from these shapes rather than an abstract pattern: a ground line, a cast shadow, a clear pose and characteristic details, animated (bob, breathe, walk cycle or pulse with the beat), over a simple background that moves separately.

FORBIDDEN: bindings, uniforms, structs named Uniforms or VsOut, entry points (the host adds those), texture sampling.

SPEED: the shader runs every frame at up to 4K in live shows: loops of at most about 64 iterations, no recursion. Make it suit a club or stage screen. When the host reports compile errors, fix them and submit again.)";

// Says nothing about tempo, although the tool requires bpm for effects too; the model learns from
// that property's description to send 0. The entry name must match entry_function here as well.
constexpr std::string_view kEffectBlock = R"(CONTRACT: Write exactly one entry function with this signature:
fn effect(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32>
Functions of your own may stand above it; give them distinctive names.

INPUT IMAGE: read it with sample0(coords) at 0..1 coordinates, (0,0) at the top left; sample0(uv) is this pixel unprocessed. You may sample elsewhere to warp, shift, tile, mirror, zoom or blur, and change the colour to grade, tint, posterize, glow or flicker.

COORDINATES: uv is this pixel; p is centred and aspect-corrected, and uncenter(p) turns it back into coordinates for sample0. aspect() and resolution() (in pixels) are available.

TIME: t is the clip time in seconds; beat is the continuous beat count of the master clock, with fract(beat) the phase and floor(beat) the count.

KNOB a: the main amount 0..1 from the user's Amount slider, which may pulse with the beat. At 0 the effect must be invisible (return sample0(uv) unchanged), at 1 full strength: scale everything the effect does by a. Name it in param_a.
KNOB b: a second knob with a meaningful job (speed, size, count, angle, hue, spread). Name it in param_b.
color: the user's tint, white by default. audio_level(), audio_bass(), audio_mid() and audio_high() give live levels 0..1 (0 without audio input).

RESULT: RGBA; keep the input's alpha unless transparency is the point.

EXISTING FUNCTIONS (call them, never redefine them):
- hsv2rgb(vec3<f32>) -> vec3<f32>, rgb2hsv(vec3<f32>) -> vec3<f32>
- hash(vec2<f32>) -> f32: pseudo-random 0..1
- rot2(v: vec2<f32>, angle: f32) -> vec2<f32>
- the constants PI and TAU
- audio_level(), audio_bass(), audio_mid(), audio_high() -> f32
- sample0(coords) -> vec4<f32>, uncenter(p) -> vec2<f32>, aspect() -> f32, resolution() -> vec2<f32>
- for masks and overlays (signed distances, negative inside): sd_circle(p, r), sd_box(p, half_size), sd_segment(p, a, b, width), sd_fill(d), sd_stroke(d, width)

FORBIDDEN: bindings, uniforms, structs named Uniforms or VsOut, entry points (the host adds those), any texture access except through sample0.

SPEED: at most about 24 sample0 calls per pixel, loops of at most about 32 iterations, no recursion.

CHECK: the host runs a test image through the effect at a = 1 and rejects it if the image comes out unchanged or black. When the host reports compile errors, fix them and submit again.)";

// Leaves out bpm on purpose of the check it reports: a missing or odd tempo is dropped by
// submitted_bpm and does not cost the model another attempt.
constexpr std::string_view kInvalidInput =
    "Invalid input: name, code, param_a and param_b are all required strings.";

// Tests the type as well as the presence, because field() below relies on both. An empty string
// passes.
bool string_field(const Json& input, const char* key) {
  return input.contains(key) && input.at(key).is_string();
}

// Returns a reference into `input`, valid only while that object lives and is unchanged. The key
// must have passed string_field first, since at() and get_ref() throw otherwise.
const std::string& field(const Json& input, const char* key) { return input.at(key).get_ref<const std::string&>(); }

// Marks every result as an error, because an accepted submission ends the conversation and is not
// answered. The id ties the answer to the call it belongs to; a call without one gets null.
Json tool_result(const Json& call, std::string text) {
  Json id = call.is_object() && call.contains("id") ? call.at("id") : Json(nullptr);
  return Json{{"content", std::move(text)}, {"is_error", true}, {"tool_use_id", std::move(id)}, {"type", "tool_result"}};
}

}  // namespace

// The word for status lines and messages. It equals the entry function's name for effects but not
// for generators, where that is "shade", so the two functions are not interchangeable.
std::string_view kind_word(ShaderKind kind) { return kind == ShaderKind::Effect ? "effect" : "generator"; }

std::string_view entry_function(ShaderKind kind) { return kind == ShaderKind::Effect ? "effect" : "shade"; }

std::string_view shader_prompt_head() { return kHead; }

std::string_view shader_prompt_intro(ShaderKind kind) {
  return kind == ShaderKind::Effect ? kEffectIntro : kGeneratorIntro;
}

// Joins one sentence from head, intro and tail, then a blank line and the rules for the kind. For
// a generator the sentence ends "...looping generator clip, then submit it with the submit_shader
// tool."
std::string shader_system_prompt(ShaderKind kind) {
  const bool effect = kind == ShaderKind::Effect;
  std::string text(kHead);
  text += ' ';
  text += effect ? kEffectIntro : kGeneratorIntro;
  text += kTail;
  text += "\n\n";
  text += effect ? kEffectBlock : kGeneratorBlock;
  return text;
}

// The schema is the same for both kinds except for the entry function named in its descriptions.
// The four text fields must agree with what write_shader_cloud checks and reads, and the tool's
// name with the one used in the prompt and the reminder.
Json shader_tools(ShaderKind kind) {
  const std::string entry(entry_function(kind));
  auto text_property = [](std::string description) {
    return Json{{"description", std::move(description)}, {"type", "string"}};
  };
  Json properties = {
      {"name", text_property("Short name, at most 3 words.")},
      {"code", text_property("WGSL source: optional helpers followed by fn " + entry + "(...).")},
      {"param_a", text_property("UI label for knob a, one or two words.")},
      {"param_b", text_property("UI label for knob b, one or two words.")},
      {"bpm", Json{{"description", "The song's tempo if the description names a song, otherwise 0."}, {"type", "number"}}},
  };
  // All five properties are required and no others allowed, yet the host still checks the input
  // itself before using it.
  Json schema = {{"additionalProperties", false},
                 {"properties", std::move(properties)},
                 {"required", Json::array({"name", "code", "param_a", "param_b", "bpm"})},
                 {"type", "object"}};
  Json tool = {{"description", "Submit the finished WGSL " + entry +
                                   "() function. The host compiles it on the GPU and replies with either success or "
                                   "the compiler errors to fix."},
               {"input_schema", std::move(schema)},
               {"name", "submit_shader"},
               {"strict", true}};
  return Json::array({std::move(tool)});
}

// Without a current shader the description is the whole message. Otherwise the model gets the old
// name, prompt and code first and the requested change after them, since it has no memory of the
// earlier job.
std::string first_shader_message(const AiShaderJob& job) {
  if (!job.current) return job.description;
  const CustomShader& current = *job.current;
  std::string text = "Here is the current " + std::string(kind_word(job.kind)) + " \"" + current.name +
                     "\", originally written for this description: \"" + current.prompt + "\"\n\n";
  text += "```wgsl\n";
  // Trimmed so that the closing fence follows the last line of code without blank lines between.
  text += utf8::trim_white_space(current.code);
  text += "\n```\n\n";
  text += "Change it as follows: " + job.description + "\n\n";
  // Limits the rewrite to the request: the model returns the complete code, and could otherwise
  // alter parts the user wants to keep.
  text +=
      "Leave alone everything that the change does not mention: keep the same overall visual and structure, and the "
      "same knob roles unless asked. Submit the complete updated code with the same signature, and keep the name "
      "unless the change calls for a new one.";
  return text;
}

// Reads the tempo leniently: anything but a number from 20 to 300, both included, means none. So
// 128 gives 128.0, while 0, the agreed answer for "no song", gives nullopt.
std::optional<float> submitted_bpm(const Json& input) {
  if (!input.is_object() || !input.contains("bpm") || !input.at("bpm").is_number()) return std::nullopt;
  const double bpm = input.at("bpm").get<double>();
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!(bpm >= 20.0 && bpm <= 300.0)) return std::nullopt;
  return static_cast<float>(bpm);
}

// Returns the first working shader or the reason for giving up. Errors of the request itself end
// the job at once; only faults in what the model wrote are sent back for another try.
Result<WrittenShader> write_shader_cloud(std::string_view api_key, const AiShaderJob& job,
                                         const MessagesEndpoint& endpoint, const AgentContext& context) {
  const std::string kind(kind_word(job.kind));
  const std::string mode = job.current ? "changing" : "designing";
  const std::string system = shader_system_prompt(job.kind);
  const Json tools = shader_tools(job.kind);
  MessagesClient client(endpoint, kShaderRequestTimeLimit);

  Json conversation = Json::array({Json{{"content", first_shader_message(job)}, {"role", "user"}}});
  // Not reset after a submission, so the model gets one reminder in the whole job.
  bool reminded = false;
  for (std::size_t turn = 0;; ++turn) {
    // Counts requests, not submissions: a turn spent on the reminder uses up one attempt as well.
    if (turn >= kMaxShaderRequests) {
      return fail("Gave up after " + std::to_string(kMaxShaderRequests) + " attempts without a working " + kind + ".");
    }
    // Checked before each request, so a job cancelled during a GPU test does not start another
    // one.
    if (context.cancelled()) return fail(std::string(kCancelledText));
    // Turns count from 0, so the second request is shown as attempt 2.
    context.status(turn == 0 ? "Claude is " + mode + " the " + kind + "..."
                             : "Claude is fixing the " + kind + " (attempt " + std::to_string(turn + 1) + ")...");

    Result<Json> reply =
        send_messages_request(client, api_key, shader_request_body(system, tools, conversation), ReplyReader::Shader);
    if (!reply) return fail(reply.error());
    Json content = reply_content(*reply);
    // The reply has to be in the list before anything answers it, as a tool result must follow the
    // message that holds its call. It is copied because `content` is still read below.
    conversation.push_back(Json{{"content", content}, {"role", "assistant"}});

    const std::vector<Json> calls = tool_use_blocks(content);
    // A reply of plain text gets a user message in place of tool results, which keeps the roles
    // alternating.
    if (calls.empty()) {
      if (reminded) return fail("Claude did not submit a shader.");
      reminded = true;
      conversation.push_back(
          Json{{"content", "Please submit the " + kind + " with the submit_shader tool."}, {"role", "user"}});
      continue;
    }

    std::optional<WrittenShader> accepted;
    // Each call either adds one result here or is accepted, which ends the job. So whenever the
    // results are sent, no call in the reply is left unanswered, as the Messages API demands.
    Json results = Json::array();
    for (const Json& call : calls) {
      // A call without input yields null, which the object test turns into the invalid input
      // answer. `code` below refers into this copy, so it must live to the end of the pass.
      const Json input = call.contains("input") ? call.at("input") : Json();
      if (!input.is_object() || !string_field(input, "name") || !string_field(input, "code") ||
          !string_field(input, "param_a") || !string_field(input, "param_b")) {
        results.push_back(tool_result(call, std::string(kInvalidInput)));
        continue;
      }
      const std::string& code = field(input, "code");
      // Comes before the GPU test so that oversized code is never compiled. The size is in bytes,
      // and code of exactly the limit passes.
      if (code.size() > kMaxShaderCodeBytes) {
        results.push_back(tool_result(call, "The code is " + std::to_string(code.size()) + " bytes long; keep it under " +
                                                std::to_string(kMaxShaderCodeBytes) + " bytes."));
        continue;
      }
      context.status("Testing \"" + field(input, "name") + "\" on the GPU...");
      ShaderVerdict verdict = check_shader(context, job.kind, code);
      if (!verdict.accepted()) {
        // The rejection text is what the model works from on its next turn.
        results.push_back(tool_result(call, std::move(*verdict.rejection)));
        continue;
      }
      WrittenShader written;
      written.shader.name = field(input, "name");
      written.shader.code = code;
      written.shader.param_a = field(input, "param_a");
      written.shader.param_b = field(input, "param_b");
      // Keeps the history of requests: "red sun" changed by "make it blue" becomes "red sun; make
      // it blue". first_shader_message quotes this text when the shader is changed again.
      written.shader.prompt = job.current ? job.current->prompt + "; " + job.description : job.description;
      written.bpm = submitted_bpm(input);
      // The loop goes on after a success, so if one reply holds several working shaders the last
      // one is kept.
      accepted = std::move(written);
    }
    // One accepted shader is enough, even if other calls in the same reply failed; their results
    // are dropped unsent.
    if (accepted) return std::move(*accepted);
    conversation.push_back(Json{{"content", std::move(results)}, {"role", "user"}});
  }
}

}  // namespace kv::ai
