#pragma once
// A channel for exactly one value from a worker thread to the UI thread. The UI polls it
// without waiting and can tell "not yet" from "the worker ended without sending".
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kv {

template <class T>
class OneShot {
  struct Shared {
    std::mutex mutex;
    std::optional<T> value;    // guarded by mutex
    bool sender_alive = true;  // guarded by mutex
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->sender_alive = false;
    }
    // False when the receiver has gone (the value is dropped) or a value was sent already.
    bool send(T value) {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive || shared_->value) return false;
      shared_->value = std::move(value);
      return true;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      release();
      shared_ = std::move(other.shared_);
      return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { release(); }

    enum class Poll { Ready, Pending, Closed };
    // The value when it has arrived; otherwise Pending while the sender lives, Closed after.
    Poll try_receive(std::optional<T>& out) {
      std::lock_guard lock(shared_->mutex);
      if (shared_->value) {
        out = std::move(shared_->value);
        shared_->value.reset();
        return Poll::Ready;
      }
      return shared_->sender_alive ? Poll::Pending : Poll::Closed;
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void release() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      shared_->value.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace kv
