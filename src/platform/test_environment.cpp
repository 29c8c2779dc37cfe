// Linked into every test program: the update check stays off unless a test switches it on
// itself, so no test run asks the real release feed, also when a test program is started by
// hand rather than by CTest.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kUpdateChecksOff = [] {
  ::setenv("KAVALEON_NO_UPDATE_CHECK", "1", 1);
  return true;
}();

}  // namespace
