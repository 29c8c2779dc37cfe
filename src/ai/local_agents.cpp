/*
 * Runs the shader and scene agents on a model file on this computer. A shader job is turned into a
 * task of prompt texts plus three hooks, the attempt loop drives the hooks, and its reply is
 * copied into a WrittenShader. A scene goes through an adapter that gives the shared scene agent a
 * local model to ask. Both routes end in local_generate with a callback that receives the token
 * count while the model decodes, and local_agents() packs the entry points into callables for the
 * job runner.
 */
#include "ai/local_agents.h"

#include <vector>

#include "ai/shader_agent.h"
#include "ai/shader_check.h"
#include "library/library.h"
#include "local_ai/local_models.h"
#include "local_ai/local_runtime.h"
#include "local_ai/local_shader_agent.h"

namespace kv::ai {
namespace {

constexpr size_t kSceneTokens = 900;

// System turns stay in the list here, whereas the cloud request moves them out into a field of its
// own.
std::vector<ChatMessage> chat_of(std::span<const Turn> turns) {
  std::vector<ChatMessage> messages;
  for (const Turn& turn : turns) messages.push_back({turn.role, turn.text});
  return messages;
}

std::vector<ChatMessage> chat_of(std::span<const ChatMessage> turns) { return {turns.begin(), turns.end()}; }

// The new generator's first request, from the library shader that matches the description.
std::string generator_request(std::string_view description) {
  // Only shader entries are offered, and the second loop filters the same way, so a picked name
  // leads back to an entry that has code.
  std::vector<std::string_view> names;
  for (const LibraryEntry& entry : BUILTIN_LIBRARY) {
    if (entry.kind.tag == LibraryEntryKind::Tag::Shader) names.push_back(entry.name);
  }
  const std::string preset = pick_example_preset(description, names);
  for (const LibraryEntry& entry : BUILTIN_LIBRARY) {
    if (entry.kind.tag == LibraryEntryKind::Tag::Shader && entry.name == preset) {
      return local_generator_request(description, preset, entry.kind.code);
    }
  }
  return std::string(description);  // every preset names a shader entry; kept safe all the same
}

}  // namespace

Result<WrittenShader> write_shader_local(const std::filesystem::path& model, const AiShaderJob& job,
                                         const AgentContext& context) {
  LocalShaderTask task;
  task.kind_word = std::string(kind_word(job.kind));
  task.entry_function = std::string(entry_function(job.kind));
  task.mode_word = job.current ? "changing" : "designing";
  task.system_prompt = local_system_prompt(shader_prompt_head(), shader_prompt_intro(job.kind), task.entry_function);
  task.plain_request = job.current ? first_shader_message(job) : job.description;
  // A change reuses the plain request; otherwise an effect and a generator each start from their
  // own example-based request.
  task.first_request = job.current                    ? task.plain_request
                       : job.kind == ShaderKind::Effect ? local_effect_request(job.description)
                                                        : generator_request(job.description);

  LocalShaderHooks hooks;
  // The hooks capture this call's parameters by reference, so they must not be kept after it
  // returns.
  hooks.generate = [&](std::span<const ChatMessage> turns, size_t max_tokens, const std::string& label) {
    return local_generate(model, chat_of(turns), max_tokens,
                          [&](size_t tokens) { return local_progress(context, label, tokens); });
  };
  hooks.check = [&](const std::string& code) { return check_shader(context, job.kind, code).rejection; };
  hooks.status = [&](const std::string& text) { context.status(text); };

  auto reply = run_local_shader_attempts(task, hooks);
  if (!reply) return std::unexpected(reply.error());
  WrittenShader written;
  written.shader.name = reply->name;
  // A change extends the prompt: "a tunnel" followed by "make it red" is stored as "a tunnel; make
  // it red".
  written.shader.prompt = job.current ? job.current->prompt + "; " + job.description : job.description;
  written.shader.code = reply->code;
  written.shader.param_a = reply->knob_a;
  written.shader.param_b = reply->knob_b;
  written.bpm = reply->bpm;
  return written;
}

LocalSceneModel::LocalSceneModel(std::filesystem::path model, CancelFlag cancel)
    : model_(std::move(model)), cancel_(std::move(cancel)) {}

// The token count is ignored because scene replies report no progress here; the callback only asks
// whether the cancel flag lets decoding continue.
Result<std::string> LocalSceneModel::reply(const std::vector<Turn>& conversation) {
  return local_generate(model_, chat_of(conversation), kSceneTokens,
                        [this](size_t) { return local_keep_going(cancel_); });
}

Result<CustomShader> design_scene_local(const std::filesystem::path& model, std::string_view description,
                                        const AgentContext& context, std::string_view label) {
  LocalSceneModel local(model, context.cancel);
  return design_scene(description, local, label, context);
}

LocalAgents local_agents() {
  LocalAgents agents;
  // An id that find_local_model does not know gives nullopt instead of a null dereference.
  agents.installed_model = [](std::string_view id) -> std::optional<std::filesystem::path> {
    const LocalModelInfo* entry = find_local_model(id);
    return entry ? installed_model_path(*entry) : std::nullopt;
  };
  agents.write_shader = [](const std::filesystem::path& model, const AiShaderJob& job, const AgentContext& context) {
    return write_shader_local(model, job, context);
  };
  // Leaves the label out, so scenes started this way use the default "Local model".
  agents.design_scene = [](const std::filesystem::path& model, std::string_view description,
                           const AgentContext& context) { return design_scene_local(model, description, context); };
  agents.after_job = [] { spawn_idle_unload(); };
  return agents;
}

}  // namespace kv::ai
