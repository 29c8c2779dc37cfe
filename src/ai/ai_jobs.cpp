/*
 * Carries out shader and scene requests away from the caller. Each spawn function moves its
 * request into a closure; on the worker, the matching run function calls the cloud writer or the
 * local callback and turns the returned Result into one final event. The caller keeps the
 * receiving end and a copy of the cancel flag, while the sender ends up on the worker's stack, so
 * the channel closes once the run function is over. Cancelling is cooperative: these functions
 * only pass the flag on through the context.
 */
#include "ai/ai_jobs.h"

#include <memory>
#include <utility>

#include "ai/scene_agent.h"
#include "ai/shader_agent.h"
#include "platform/thread.h"

namespace kv::ai {
namespace {

// The context borrows the sender by pointer, so it must not outlive the run function that owns
// `events`.
AgentContext context_for(AiEventChannel::Sender& events, const CancelFlag& cancel, const AgentServices& services) {
  AgentContext context;
  context.events = &events;
  context.cancel = cancel;
  if (services.tester) context.tester = services.tester;
  return context;
}

// Returns void so that a run function can send and leave in a single return statement.
void send_final(AiEventChannel::Sender& events, AiEvent event) { events.send(std::move(event)); }

// Starts `body` on a detached thread with the sending end of a new channel.
template <class Body>
Result<AiJobHandle> spawn_job(std::string_view thread_name, Body body) {
  auto [sender, receiver] = AiEventChannel::make(kUnboundedEvents);
  CancelFlag cancel;
  // Held through a pointer, so copying the closure copies a reference to the one sender and not
  // the sender itself.
  auto shared_sender = std::make_shared<AiEventChannel::Sender>(std::move(sender));
  Status started = platform::spawn_named_thread(
      thread_name,
      [shared_sender, cancel, body = std::move(body)]() mutable {
        AiEventChannel::Sender events = std::move(*shared_sender);
        // With the sender moved to this stack frame, the channel's life follows the body and not
        // the closure.
        shared_sender.reset();
        body(std::move(events), cancel);
      },
      kSpawnFailure);
  if (!started) return fail(started.error());
  return AiJobHandle{std::move(receiver), cancel};
}

}  // namespace

Result<AiJobHandle> spawn_job_thread(std::string_view thread_name, JobBody body) {
  return spawn_job(thread_name, std::move(body));
}

Clip shader_clip(CustomShader shader) {
  Clip clip = Clip::from_shader(std::move(shader));
  clip.speed = 1.0f;
  clip.param_a = 0.5f;
  clip.param_b = 0.5f;
  clip.color = {1.0f, 1.0f, 1.0f};
  clip.effects.clear();
  clip.playback = Playback{};
  return clip;
}

void run_shader_job(AiEventChannel::Sender events, CancelFlag cancel, AiProvider provider, AiShaderJob job,
                    AgentServices services) {
  const AgentContext context = context_for(events, cancel, services);
  // Starts as a failure, so a local provider without a write_shader callback reports this text;
  // otherwise the agent's result replaces it.
  Result<WrittenShader> written = fail(std::string(kNoLocalModels));
  if (provider.kind == AiProvider::Kind::Claude) {
    written = write_shader_cloud(provider.key, job, services.messages, context);
  } else {
    if (services.local.write_shader) written = services.local.write_shader(provider.model_path, job, context);
    // Runs before the final event is sent, so a reader that has that event can count on the hook
    // having run.
    if (services.local.after_job) services.local.after_job();
  }
  if (!written) return send_final(events, AiEvent{AiEvent::Failed{std::move(written.error())}});
  // A new generator has no clip yet and becomes one; an effect, or a change to an existing shader,
  // goes back as a bare shader.
  if (job.kind == ShaderKind::Effect || job.current) {
    return send_final(events, AiEvent{AiEvent::NewShader{std::move(written->shader), written->bpm}});
  }
  send_final(events, AiEvent{AiEvent::NewClip{shader_clip(std::move(written->shader)), written->bpm}});
}

void run_scene_job(AiEventChannel::Sender events, CancelFlag cancel, AiProvider provider, std::string description,
                   AgentServices services) {
  const AgentContext context = context_for(events, cancel, services);
  Result<CustomShader> scene = fail(std::string(kNoLocalModels));
  if (provider.kind == AiProvider::Kind::Claude) {
    scene = design_scene_cloud(description, provider.key, services.messages, context);
  } else {
    if (services.local.design_scene) scene = services.local.design_scene(provider.model_path, description, context);
    if (services.local.after_job) services.local.after_job();
  }
  if (!scene) return send_final(events, AiEvent{AiEvent::Failed{std::move(scene.error())}});
  // A scene carries no tempo, hence the empty bpm.
  send_final(events, AiEvent{AiEvent::NewClip{shader_clip(std::move(*scene)), std::nullopt}});
}

Result<AiJobHandle> spawn_shader_job(AiProvider provider, AiShaderJob job, AgentServices services) {
  // Mutable, because the captures are moved out when the body runs; it can therefore run only
  // once.
  return spawn_job("ai-shader", [provider = std::move(provider), job = std::move(job),
                                 services = std::move(services)](AiEventChannel::Sender events, CancelFlag cancel) mutable {
    run_shader_job(std::move(events), std::move(cancel), std::move(provider), std::move(job), std::move(services));
  });
}

Result<AiJobHandle> spawn_scene_job(AiProvider provider, std::string description, AgentServices services) {
  return spawn_job("ai-scene", [provider = std::move(provider), description = std::move(description),
                                services = std::move(services)](AiEventChannel::Sender events, CancelFlag cancel) mutable {
    run_scene_job(std::move(events), std::move(cancel), std::move(provider), std::move(description),
                  std::move(services));
  });
}

bool local_keep_going(const CancelFlag& cancel) { return !cancel.is_set(); }

// Sends first and checks afterwards, so a cancelled job still reports this token count before
// false tells the model to stop.
bool local_progress(const AgentContext& context, std::string_view label, std::size_t tokens) {
  context.status(std::string(label) + "... " + std::to_string(tokens) + " tokens");
  return !context.cancelled();
}

}  // namespace kv::ai
