#pragma once
// A stand-in for the audio capture service: the test sets the levels the "callback" published
// and sees when the stream is opened and closed.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_test_support.h"
#include "audio/audio_input.h"

namespace kv::testing_support {

class FakeCapture {
 public:
  struct State {
    std::vector<std::pair<std::optional<std::string>, float>> starts;  // device and gain of each start
    std::optional<std::string> refuse;   // the next starts fail with this text
    std::optional<std::string> failure;  // the open stream reports this
    int open_streams = 0;
    std::shared_ptr<audio::SharedAudioLevels> levels;  // of the latest start
    std::shared_ptr<std::atomic<bool>> stopped;
  };

  audio::AudioStarter starter() const {
    return [state = state_](const std::optional<std::string>& device, float gain)
               -> Result<std::unique_ptr<audio::AudioInput>> {
      state->starts.emplace_back(device, gain);
      if (state->refuse) return fail(*state->refuse);
      state->levels = std::make_shared<audio::SharedAudioLevels>();
      state->stopped = std::make_shared<std::atomic<bool>>(false);
      ++state->open_streams;
      return std::make_unique<audio::AudioInput>(state->levels, state->stopped, std::make_unique<Stream>(state));
    };
  }
  State& operator*() const { return *state_; }
  State* operator->() const { return state_.get(); }
  // What the callback of the latest start publishes.
  void publish(const audio::BandLevels& smoothed, const audio::BandLevels& normalised = {}) const {
    state_->levels->store(normalised, smoothed);
  }

 private:
  class Stream final : public audio::CaptureStream {
   public:
    explicit Stream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Stream() override { --state_->open_streams; }
    std::optional<std::string> failure() override { return state_->failure; }

   private:
    std::shared_ptr<State> state_;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// An App whose audio input comes from `capture` (or from `starter` when given).
struct AudioApp {
  platform::MemoryKvStore store;
  ScratchDir scratch;
  FakeCapture capture;
  std::unique_ptr<App> app;

  explicit AudioApp(const gpu::GpuContext* gpu = nullptr, audio::AudioStarter starter = {}) {
    AppContext context;
    context.store = &store;
    context.gpu = gpu;
    context.secrets = std::make_unique<platform::MemorySecretStore>();
    context.settings_backup_dir = scratch / "unreadable";
    context.audio_starter = starter ? std::move(starter) : capture.starter();
    app = App::create(std::move(context));
  }
  App* operator->() { return app.get(); }
};

}  // namespace kv::testing_support
