#pragma once
// Facts fixed when the program is built.

namespace kv {

// The day of the build, "YYYY-MM-DD" (UTC).
extern const char kBuildDate[];

}  // namespace kv
