#pragma once
// Channels from one sending thread to one receiving thread. Either end sees when the other has
// gone: what is sent to a receiver that has gone is dropped, and a receiver can tell "nothing
// yet" from "the sender ended without sending more".
//   OneShot<T>: exactly one value, from a worker to the UI thread, which polls it without waiting.
//   BoundedChannel<T>: at most `capacity` values in flight; the sender waits while it is full.
//   ResultChannel<T>: unbounded, many copyable senders, one receiver that drains it once a frame.
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kv {
namespace channel_detail {

// What the two ends of one channel share.
template <class T>
class State {
 public:
  explicit State(size_t capacity) : capacity_(capacity) {}

  // Adds `value` unless the receiver has gone or the channel is full; never waits.
  bool try_send(T& value) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(value));
    return true;
  }
  // Adds `value`, waiting while the channel is full; false when the receiver has gone.
  bool send(T& value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !receiver_alive_ || queue_.size() < capacity_; });
    if (!receiver_alive_) return false;
    queue_.push_back(std::move(value));
    return true;
  }
  // The oldest value without waiting; when there is none, `sender_alive` tells whether more may come.
  std::optional<T> try_receive(bool& sender_alive) {
    std::lock_guard lock(mutex_);
    sender_alive = sender_alive_;
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    changed_.notify_all();
    return value;
  }
  // Everything waiting, oldest first.
  std::vector<T> take_all() {
    std::deque<T> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(queue_);
      changed_.notify_all();
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }
  bool receiver_gone() {
    std::lock_guard lock(mutex_);
    return !receiver_alive_;
  }
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_alive_ = false;
    changed_.notify_all();
  }
  // Drops whatever waits, so that the values die with the receiver rather than the last sender.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    queue_.clear();
    changed_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a value taken or an end gone
  std::deque<T> queue_;              // guarded by mutex_
  bool sender_alive_ = true;         // guarded by mutex_
  bool receiver_alive_ = true;       // guarded by mutex_
};

// One end of a channel: shares the state and closes its own side (`Close`) when it is destroyed
// or assigned over.
template <class T, void (State<T>::*Close)()>
class End {
 public:
  End(End&&) noexcept = default;
  End& operator=(End&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  End(const End&) = delete;
  ~End() { close(); }

 protected:
  explicit End(std::shared_ptr<State<T>> state) : state_(std::move(state)) {}
  State<T>& state() const { return *state_; }

 private:
  void close() {
    if (state_) (state_.get()->*Close)();
  }
  std::shared_ptr<State<T>> state_;
};

template <class T>
using SendingEnd = End<T, &State<T>::close_sender>;
template <class T>
using ReceivingEnd = End<T, &State<T>::close_receiver>;

}  // namespace channel_detail

template <class T>
class OneShot {
  using State = channel_detail::State<T>;

 public:
  class Sender : public channel_detail::SendingEnd<T> {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    // False when the receiver has gone (the value is dropped) or a value is waiting already.
    bool send(T value) { return this->state().try_send(value); }

   private:
    friend class OneShot;
    using channel_detail::SendingEnd<T>::SendingEnd;
  };

  class Receiver : public channel_detail::ReceivingEnd<T> {
   public:
    enum class Poll { Ready, Pending, Closed };
    // The value when it has arrived; otherwise Pending while the sender lives, Closed after.
    Poll try_receive(std::optional<T>& out) {
      bool sender_alive = true;
      std::optional<T> value = this->state().try_receive(sender_alive);
      if (value) {
        out = std::move(value);
        return Poll::Ready;
      }
      return sender_alive ? Poll::Pending : Poll::Closed;
    }

   private:
    friend class OneShot;
    using channel_detail::ReceivingEnd<T>::ReceivingEnd;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>(1);
    return {Sender(state), Receiver(state)};
  }
};

template <class T>
class BoundedChannel {
  using State = channel_detail::State<T>;

 public:
  class Sender : public channel_detail::SendingEnd<T> {
   public:
    // Waits while the channel is full. False when the receiver has gone (the value is dropped).
    bool send(T value) { return this->state().send(value); }
    bool receiver_gone() const { return this->state().receiver_gone(); }

   private:
    friend class BoundedChannel;
    using channel_detail::SendingEnd<T>::SendingEnd;
  };

  class Receiver : public channel_detail::ReceivingEnd<T> {
   public:
    enum class Empty { Open, Closed };
    // A value without waiting; when there is none, whether the sender is still there.
    std::optional<T> try_receive(Empty* empty = nullptr) {
      bool sender_alive = true;
      std::optional<T> value = this->state().try_receive(sender_alive);
      if (!value && empty) *empty = sender_alive ? Empty::Open : Empty::Closed;
      return value;
    }

   private:
    friend class BoundedChannel;
    using channel_detail::ReceivingEnd<T>::ReceivingEnd;
  };

  static std::pair<Sender, Receiver> make(size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
  }
};

// The channel object is the receiving end; senders are copies that share it and may outlive it.
template <class T>
class ResultChannel {
  using State = channel_detail::State<T>;

 public:
  // A sending end; copies share the channel. Any thread.
  class Sender {
   public:
    Sender() = default;
    // False when the receiver has gone (or the sender is empty); the value is then dropped.
    bool send(T value) const { return state_ && state_->try_send(value); }

   private:
    friend class ResultChannel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  ResultChannel() : state_(std::make_shared<State>(std::numeric_limits<size_t>::max())) {}
  ResultChannel(const ResultChannel&) = delete;
  ResultChannel& operator=(const ResultChannel&) = delete;
  ~ResultChannel() { state_->close_receiver(); }

  Sender sender() const { return Sender(state_); }
  // Everything waiting, oldest first; never blocks for longer than the lock.
  std::vector<T> take_all() { return state_->take_all(); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv
