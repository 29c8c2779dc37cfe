#pragma once
// A channel of at most `capacity` values between one sending and one receiving thread. The
// sender blocks while it is full; either side sees when the other has gone.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kv::media {

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity) : capacity_(capacity) {}

  class Sender {
   public:
    explicit Sender(std::shared_ptr<BoundedChannel> channel) : channel_(std::move(channel)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      close();
      channel_ = std::move(other.channel_);
      return *this;
    }
    ~Sender() { close(); }

    // Waits while the channel is full. False when the receiver has gone (the value is dropped).
    bool send(T value) {
      std::unique_lock lock(channel_->mutex_);
      channel_->changed_.wait(lock, [&] {
        return !channel_->receiver_alive_ || channel_->queue_.size() < channel_->capacity_;
      });
      if (!channel_->receiver_alive_) return false;
      channel_->queue_.push_back(std::move(value));
      return true;
    }
    bool receiver_gone() const {
      std::lock_guard lock(channel_->mutex_);
      return !channel_->receiver_alive_;
    }

   private:
    void close() {
      if (!channel_) return;
      std::lock_guard lock(channel_->mutex_);
      channel_->sender_alive_ = false;
      channel_->changed_.notify_all();
    }
    std::shared_ptr<BoundedChannel> channel_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<BoundedChannel> channel) : channel_(std::move(channel)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      close();
      channel_ = std::move(other.channel_);
      return *this;
    }
    ~Receiver() { close(); }

    enum class Empty { Open, Closed };
    // A value without waiting; when there is none, whether the sender is still there.
    std::optional<T> try_receive(Empty* empty = nullptr) {
      std::lock_guard lock(channel_->mutex_);
      if (channel_->queue_.empty()) {
        if (empty) *empty = channel_->sender_alive_ ? Empty::Open : Empty::Closed;
        return std::nullopt;
      }
      T value = std::move(channel_->queue_.front());
      channel_->queue_.pop_front();
      channel_->changed_.notify_all();
      return value;
    }

   private:
    void close() {
      if (!channel_) return;
      std::lock_guard lock(channel_->mutex_);
      channel_->receiver_alive_ = false;
      channel_->queue_.clear();
      channel_->changed_.notify_all();
    }
    std::shared_ptr<BoundedChannel> channel_;
  };

  static std::pair<Sender, Receiver> make(size_t capacity) {
    auto channel = std::make_shared<BoundedChannel>(capacity);
    return {Sender(channel), Receiver(channel)};
  }

 private:
  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> queue_;
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
};

}  // namespace kv::media
