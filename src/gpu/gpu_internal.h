#pragma once
// Shared inside src/gpu only.
#include <concepts>
#include <memory>
#include <string>
#include <string_view>

namespace kv::gpu::detail {

// State that a WebGPU callback fills in. The callback's userdata owns one reference, so the state
// stays valid even when the waiter has given up (a callback can run after a timed-out wait, at the
// latest when the instance goes away).
template <class State>
void* hold(const std::shared_ptr<State>& state) {
  return new std::shared_ptr<State>(state);
}

template <class State>
std::shared_ptr<State> take(void* userdata) {
  auto* holder = static_cast<std::shared_ptr<State>*>(userdata);
  std::shared_ptr<State> state = std::move(*holder);
  delete holder;
  return state;
}

// Joins text pieces and integers into one message (GCC 12 has no std::format).
inline void append_piece(std::string& out, std::string_view piece) { out += piece; }
inline void append_piece(std::string& out, char piece) { out += piece; }
template <std::integral Number>
  requires(!std::same_as<Number, char>)
void append_piece(std::string& out, Number number) {
  out += std::to_string(number);
}

template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

}  // namespace kv::gpu::detail
