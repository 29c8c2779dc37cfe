// Linked into every test program: the update check stays off unless a test switches it on
// itself, so no test run asks the real release feed, also when a test program is started by
// hand rather than by CTest. Built with the sanitizers, the leak checker passes over what the
// system libraries the tests drive keep to the end on purpose (D-Bus under SDL, PulseAudio's
// client, OpenImageIO's per-thread error texts), and undefined behaviour fails the test.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kUpdateChecksOff = [] {
  ::setenv("KAVALEON_NO_UPDATE_CHECK", "1", 1);
  return true;
}();

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libpulse.so\nleak:libOpenImageIO.so\n";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
