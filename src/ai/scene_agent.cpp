/*
 * Turns a description into a tested shader by asking a language model for a scene and sending its
 * mistakes back. Each round goes from the model's text through parse_scene_reply and
 * scene_custom_shader to check_shader, and the first shader accepted is returned. A failure of the
 * model ends the job at once, while an unusable scene costs one of the attempts. CloudSceneModel
 * supplies the replies for design_scene_cloud and keeps no conversation of its own, so the loop
 * has to pass it whole.
 */
#include "ai/scene_agent.h"

#include <utility>

#include "ai/scene_reply.h"
#include "ai/scene_wgsl.h"
#include "ai/shader_check.h"
#include "model/text_utf8.h"

namespace kv::ai {

// The words listed here have to match the tables in scene_reply.cpp and the branches in
// scene_wgsl.cpp, and -0.3 is the height at which the backgrounds draw their ground. The advice is
// narrower than the limits: it asks for 4 to 16 parts, where 2 to 24 are kept.
const std::string_view SCENE_SYSTEM_PROMPT = R"(You design simple animated drawings for a live visuals application. Reply with one JSON object and nothing else: no prose, no code fences.

Coordinates: x from -0.8 (left) to 0.8 (right), y from -0.45 (bottom) to 0.45 (top). The ground is at y = -0.3, where feet and bases sit; make the subject about 0.5 wide. Build it as a flat illustration: a body, a head, limbs and a few characteristic details (ears, tail, eyes, wings, hat). List the parts back to front: later parts are drawn on top.

Reply format (a dog walking on grass):
{"name": "Happy Dog", "background": "grass", "motion": "walk", "copies": 1, "parts": [
 {"shape": "ellipse", "role": "body", "x": 0.0, "y": -0.12, "w": 0.36, "h": 0.16, "color": "#b5651d"},
 {"shape": "box", "role": "leg", "x": -0.1, "y": -0.24, "w": 0.05, "h": 0.14, "color": "#8b4513"},
 {"shape": "box", "role": "leg", "x": 0.1, "y": -0.24, "w": 0.05, "h": 0.14, "color": "#8b4513"},
 {"shape": "line", "role": "tail", "from": [-0.17, -0.08], "to": [-0.27, 0.02], "width": 0.03, "color": "#8b4513"},
 {"shape": "circle", "role": "head", "x": 0.2, "y": 0.0, "r": 0.09, "color": "#b5651d"},
 {"shape": "triangle", "role": "ear", "points": [[0.15, 0.06], [0.21, 0.07], [0.16, 0.15]], "color": "#6b3410"},
 {"shape": "circle", "role": "eye", "x": 0.23, "y": 0.02, "r": 0.015, "color": "#111111"},
 {"shape": "circle", "role": "nose", "x": 0.29, "y": -0.01, "r": 0.02, "color": "#222222"}]}

Shapes and their fields: circle (x, y, r); ellipse (x, y, w, h); box (x, y, w, h); triangle (points: three [x, y]); line (from, to, width).
Roles: body, head, eye, nose, mouth, ear, leg, arm, tail, wing, hat, other. Legs, arms, tails, wings and ears are animated automatically, so give those parts their roles.
Backgrounds: grass, night, sunset, stage, sky, space, dark.
Motions: walk (moves right, legs swing), moonwalk (glides left while the legs slide), bob (bounces in place), pulse (throbs on the beat), spin (turns round), float (drifts and sways), still (stands still).
Copies: 1 for a character; 4 to 12 for something scattered (hearts, stars, balloons), which then float independently.
Colours as hex such as "#ff3366". Use 4 to 16 parts.)";

std::string scene_feedback(std::string_view error) {
  return std::string(error) + "\n\nReply again with one corrected JSON object only.";
}

Result<CustomShader> design_scene(std::string_view description, SceneModel& model, std::string_view label,
                                  const AgentContext& context) {
  const std::vector<Turn> start = {{"system", std::string(SCENE_SYSTEM_PROMPT)},
                                   {"user", "Draw: " + std::string(description)}};
  std::vector<Turn> conversation = start;
  for (std::size_t attempt = 1; attempt <= kMaxSceneAttempts; ++attempt) {
    // Cancelling takes effect here between attempts, before another request is sent.
    if (context.cancelled()) return fail(std::string(kCancelledText));
    context.status(attempt == 1 ? std::string(label) + " is drawing the scene..."
                                : std::string(label) + " is fixing the scene (attempt " + std::to_string(attempt) + ")...");
    Result<std::string> reply = model.reply(conversation);
    // No retry here: the text of an API error or a refusal becomes the result.
    if (!reply) return fail(reply.error());

    // Set by either failure below, parsing or the test render, so that both lead to the same
    // feedback.
    std::string error;
    if (Result<Scene> scene = parse_scene_reply(*reply)) {
      CustomShader shader = scene_custom_shader(*scene, description);
      context.status("Testing \"" + shader.name + "\" on the GPU...");
      ShaderVerdict verdict = check_shader(context, ShaderKind::Generator, shader.code);
      if (verdict.accepted()) return shader;
      error = std::move(*verdict.rejection);
    } else {
      error = scene.error();
    }
    // Starting over from the first two turns keeps the request at four turns: attempt 3 carries
    // reply 2 and its error, and nothing of reply 1.
    conversation = start;
    // The reply can be moved only here, after parsing, since nothing below reads it.
    conversation.push_back({"assistant", std::move(*reply)});
    conversation.push_back({"user", scene_feedback(error)});
  }
  return fail("Gave up after " + std::to_string(kMaxSceneAttempts) +
              " attempts without a drawable scene. Try naming one subject, e.g. \"a dog moonwalking\".");
}

CloudSceneModel::CloudSceneModel(std::string api_key, MessagesEndpoint endpoint)
    : api_key_(std::move(api_key)), endpoint_(std::move(endpoint)) {}

Result<std::string> CloudSceneModel::reply(const std::vector<Turn>& conversation) {
  MessagesClient client(endpoint_, kSceneRequestTimeLimit);
  Result<Json> reply = send_messages_request(client, api_key_, scene_request_body(conversation), ReplyReader::Scene);
  if (!reply) return fail(reply.error());
  std::string text = reply_text(reply_content(*reply));
  // The trimmed text serves only this test; the reply goes back as it came, since the parser cuts
  // out the JSON itself.
  if (utf8::trim_white_space(text).empty()) return fail(std::string(kNoTextText));
  return text;
}

Result<CustomShader> design_scene_cloud(std::string_view description, std::string_view api_key,
                                        const MessagesEndpoint& endpoint, const AgentContext& context,
                                        std::string_view label) {
  CloudSceneModel model{std::string(api_key), endpoint};
  return design_scene(description, model, label, context);
}

}  // namespace kv::ai
