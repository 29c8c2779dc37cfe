#pragma once
// What every AI agent works with: the events it sends to the UI thread, the cancel flag the UI
// shares with it, the shader test it judges candidates by, and the request of a shader job.
//
// Threads: an agent runs on its job's worker thread ("ai-shader", "ai-scene"). The worker holds
// the only sending end of the job's channel; the UI thread polls the receiving end without
// waiting and only ever sets the cancel flag.
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine.h"
#include "engine/test_render.h"
#include "model/composition.h"
#include "platform/channel.h"
#include "platform/result.h"

namespace kv::ai {

// A worker's message to the UI: any number of Status lines, then exactly one of Failed, Clip or
// Shader.
struct AiEvent {
  struct Status {
    std::string text;
  };
  struct Failed {
    std::string text;
  };
  struct NewClip {  // a scene, a new generator or a picture
    Clip clip;
    std::optional<float> bpm;
  };
  struct NewShader {  // a new effect, or the changed version of an AI shader
    CustomShader shader;
    std::optional<float> bpm;
  };
  std::variant<Status, Failed, NewClip, NewShader> value;

  bool is_final() const { return !std::holds_alternative<Status>(value); }
};

using AiEventChannel = BoundedChannel<AiEvent>;
inline constexpr std::size_t kUnboundedEvents = std::numeric_limits<std::size_t>::max();

// Shared between the UI and one worker; starts clear, only the UI sets it.
class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void set() const { flag_->store(true); }
  bool is_set() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// What the UI keeps of a running job. Dropping it closes the channel; the worker's later sends
// then fail, which it ignores.
struct AiJobHandle {
  AiEventChannel::Receiver events;
  CancelFlag cancel;
};

// Compiles and test-renders a candidate; the child test render unless a test gives its own.
using ShaderTester = std::function<Result<ShaderEval>(ShaderKind kind, std::string_view code, const CancelFlag& cancel)>;

// The test render in a child process, stopped early when the job is cancelled.
Result<ShaderEval> child_test_render(ShaderKind kind, std::string_view code, const CancelFlag& cancel);

// An agent's view of its job.
struct AgentContext {
  AiEventChannel::Sender* events = nullptr;  // none: statuses go nowhere
  CancelFlag cancel;
  ShaderTester tester = child_test_render;

  // Sends a Status line; a UI that has dropped the job is ignored.
  void status(std::string text) const;
  bool cancelled() const { return cancel.is_set(); }
};

// A shader request: a new generator or effect, or a change of `current`.
struct AiShaderJob {
  std::string description;             // for a change: the change asked for
  std::optional<CustomShader> current;  // present for a change request
  ShaderKind kind = ShaderKind::Generator;
};

// An accepted shader and the song tempo the model estimated (20..300), if any.
struct WrittenShader {
  CustomShader shader;
  std::optional<float> bpm;
};

inline constexpr std::string_view kCancelledText = "Cancelled";

}  // namespace kv::ai
