#pragma once
// An unbounded channel with many senders and one receiver: worker threads hand their results to
// the UI thread, which drains it without blocking once a frame.
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kv {

template <class T>
class ResultChannel {
  struct Shared {
    std::mutex mutex;
    std::deque<T> queue;      // guarded by mutex
    bool receiver_alive = true;  // guarded by mutex
  };

 public:
  // A sending end; copies share the channel. Any thread.
  class Sender {
   public:
    Sender() = default;
    // False when the receiver has gone; the value is then dropped.
    bool send(T value) const {
      if (!shared_) return false;
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(value));
      return true;
    }

   private:
    friend class ResultChannel;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  ResultChannel() : shared_(std::make_shared<Shared>()) {}
  ResultChannel(const ResultChannel&) = delete;
  ResultChannel& operator=(const ResultChannel&) = delete;
  ~ResultChannel() {
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  Sender sender() const { return Sender(shared_); }

  // Everything waiting, oldest first; never blocks for longer than the lock.
  std::vector<T> take_all() {
    std::deque<T> taken;
    {
      std::lock_guard lock(shared_->mutex);
      taken.swap(shared_->queue);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kv
