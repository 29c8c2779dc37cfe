#pragma once
// For tests: how this build was made, where a measurement depends on it.

namespace kv::testing {

// Built with the address sanitizer, whose shadow memory, red zones and quarantine of freed blocks
// raise every process's resident memory well above a plain build's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif

}  // namespace kv::testing
