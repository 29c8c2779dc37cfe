/*
 * Tests the platform layer against the real system: atomic file writes, folders, child processes,
 * zenity dialogs and named threads. The file tests use scratch folders and the process tests start
 * small commands such as sh, printf and sleep. The dialog tests only build arguments and parse
 * output, so no window opens. Tests that change process-wide state, such as an environment
 * variable or the refusal of thread starts, set it back before checking results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/test_dir.h"
#include "platform/thread.h"

namespace fs = std::filesystem;
using namespace kv::platform;

namespace {

// A scratch folder removed when the test ends, also when it fails.
kv::testing::ScratchDir fresh_dir(const std::string& name) { return kv::testing::ScratchDir("kv_platform", name); }

}  // namespace

// The second write names its temporary file, so the test knows which path must be gone afterwards.
TEST(AtomicFile, ReplacesTargetAndRemovesTemporary) {
  const kv::testing::ScratchDir dir = fresh_dir("atomic");
  fs::path target = dir / "show.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  ASSERT_TRUE(write_file_atomic(target, "new", dir / "show.kavaleon.tmp"));
  EXPECT_EQ(*read_file(target), "new");
  EXPECT_FALSE(fs::exists(dir / "show.kavaleon.tmp"));
}

// Mode 0555 forbids new names in the folder, though the file itself stays writable. A write made
// directly into the file would therefore succeed, and the test would notice. The mode is restored
// before the checks so that cleanup works.
TEST(AtomicFile, FailureLeavesTargetIntact) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const kv::testing::ScratchDir dir = fresh_dir("readonly");
  fs::path target = dir / "show.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  ::chmod(dir.c_str(), 0555);
  auto written = write_file_atomic(target, "new");
  ::chmod(dir.c_str(), 0755);
  EXPECT_FALSE(written);
  EXPECT_EQ(*read_file(target), "old");
}

// The error has to carry the system's own reason, as callers pass it on in their messages.
TEST(AtomicFile, MissingFolderFailsWithMessage) {
  auto written = write_file_atomic("/nonexistent-kv-folder/x/show.json", "data");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("No such file"), std::string::npos);
}

TEST(Paths, DataDirFollowsXdgAndCreatesSubfolders) {
  const kv::testing::ScratchDir dir = fresh_dir("xdg");
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  fs::path data = data_dir();
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data, dir / "Kavaleon" / "data");
  for (const char* sub : {"models", "sd", "generated", "library", "ffmpeg"}) {
    EXPECT_TRUE(fs::is_directory(data / sub)) << sub;
  }
}

// printf repeats its format for each remaining argument, so every argument comes back followed by
// "|" and a split or expanded one would show.
TEST(Process, ArgumentsReachChildUnchanged) {
  // A shell would split or expand these; an argument vector must not.
  auto output = run_process({"printf", "%s|", "a b", "$HOME", "; rm -rf x", "*"});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->stdout_text, "a b|$HOME|; rm -rf x|*|");
}

// The two streams are collected apart, and the final line feed of the output is kept.
TEST(Process, CollectsStderrAndExitCode) {
  auto output = run_process({"sh", "-c", "echo oops >&2; exit 3"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 3);
  EXPECT_EQ(output->stderr_text, "oops\n");
}

// Shells report a death by signal n as 128 + n, so a plain exit code of 200 could be mistaken for
// one. ProcessEnd keeps them apart: {200, 0} is an exit code, and {-1, 9} is a death by signal 9.
TEST(Process, TellsAnExitCodeFromASignal) {
  struct Case {
    const char* script;
    ProcessEnd end;
    const char* text;
  };
  const Case cases[] = {
      {"exit 0", {0, 0}, "exit code: 0"},
      {"exit 200", {200, 0}, "exit code: 200"},  // above 128, and still an exit code
      {"kill -KILL $$", {-1, 9}, "signal: 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto output = run_process({"sh", "-c", c.script});
    ASSERT_TRUE(output) << output.error();
    // The cast limits the comparison to how the process ended and leaves out the collected output.
    EXPECT_EQ(static_cast<const ProcessEnd&>(*output), c.end);
    EXPECT_EQ(describe_process_end(*output), c.text);
    EXPECT_EQ(output->succeeded(), c.end.exit_code == 0);
  }
}

// A child in its own process group takes what it started with it, killed or not.
TEST(Process, AnOwnGroupEndsWithItsChild) {
  // In the first case the shell waits for its helper and is killed; in the second it exits at once
  // and leaves the helper running. The helper has to end in both.
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "ended by itself");
    ProcessOptions options;
    options.own_process_group = true;
    // "$!" is the process id of the background sleep, which the test needs to look for the helper
    // later.
    auto child = ChildProcess::spawn({"sh", "-c", killed ? "sleep 600 & echo $!; wait" : "sleep 600 & echo $!"}, options);
    ASSERT_TRUE(child) << child.error();
    std::string line;
    char c = 0;
    while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    const pid_t helper = static_cast<pid_t>(std::stol(line));
    if (killed) child->kill();
    const ProcessEnd end = child->wait();
    EXPECT_EQ(end, (killed ? ProcessEnd{-1, 9} : ProcessEnd{0, 0}));
    // The helper was killed before the child was reaped; it is gone once its new parent reaps it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A helper that was killed but not yet reaped still has a stat file, with state Z after the
    // name in parentheses. That counts as gone, as does a file that can't be opened.
    auto gone = [&] {
      std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
      std::string text;
      std::getline(stat, text);
      return !stat || text.find(") Z") != std::string::npos;
    };
    while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone()) << "the helper outlived the child";
    // Ends a helper that survived, so a failed test doesn't leave it sleeping for ten minutes.
    if (!gone()) ::kill(helper, SIGKILL);
  }
}

// The limit of 5 seconds leaves a slow machine ample time after the 200 ms timeout, yet is well
// below the 30 seconds the child would sleep.
TEST(Process, TimeoutKillsChild) {
  auto start = std::chrono::steady_clock::now();
  auto output = run_process({"sleep", "30"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A missing program must fail in spawn() itself, with its name in the message, and not show up
// later as an exit code.
TEST(Process, MissingProgramFails) {
  auto spawned = ChildProcess::spawn({"kv-no-such-program-xyz"});
  ASSERT_FALSE(spawned);
  EXPECT_NE(spawned.error().find("kv-no-such-program-xyz"), std::string::npos);
}

TEST(Process, DestructorKillsRunningChild) {
  int pid = -1;
  {
    auto child = ChildProcess::spawn({"sleep", "30"});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Signal 0 sends nothing and only checks that the process exists. An unreaped child would still
  // count as existing, so this also proves that the destructor waited for it.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: the pid no longer exists
}

#include "platform/file_dialog.h"

// Empty fields of the spec leave out their arguments: the media case has no title and no file
// name. Extensions become patterns joined by spaces, so "mp4" and "fs" give "*.mp4 *.fs".
TEST(FileDialog, ZenityArgumentsPerKind) {
  FileDialogSpec save{FileDialogKind::SaveFile, "Kavaleon composition", {"kavaleon"}, "Untitled.kavaleon", "Save As"};
  EXPECT_EQ(zenity_arguments(save, "|"),
            (std::vector<std::string>{"zenity", "--file-selection", "--separator=|", "--title=Save As", "--save",
                                      "--confirm-overwrite", "--filename=Untitled.kavaleon",
                                      "--file-filter=Kavaleon composition | *.kavaleon"}));
  FileDialogSpec media{FileDialogKind::PickFiles, "Media", {"mp4", "fs"}, "", ""};
  EXPECT_EQ(zenity_arguments(media, "|"),
            (std::vector<std::string>{"zenity", "--file-selection", "--separator=|", "--multiple",
                                      "--file-filter=Media | *.mp4 *.fs"}))
      << "no title: zenity's own";
  FileDialogSpec folder{FileDialogKind::PickFolder, "", {}, "", "Add folder"};
  EXPECT_EQ(zenity_arguments(folder, "|").back(), "--directory");
}

// A file name may contain a line feed, as "/d\ne.png" does, so paths are split at the byte 0x1f
// and only the final line feed is dropped. Empty output, as after a cancel, gives no paths.
TEST(FileDialog, ParsesSeparatedPathsAndCancel) {
  EXPECT_TRUE(parse_zenity_output("", "\x1f").empty());
  EXPECT_EQ(parse_zenity_output("/a b/c.mp4\x1f/d\ne.png\n", "\x1f"),
            (std::vector<fs::path>{"/a b/c.mp4", "/d\ne.png"}));
}

TEST(NamedThread, RunsUnderItsNameAndRefusalIsAValue) {
  std::string seen;
  auto thread = start_named_thread(
      "video-decode-with-long-name",
      [&seen] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
      },
      "failed to spawn decode thread");
  ASSERT_TRUE(thread) << thread.error();
  // Joining first guarantees that the thread has finished writing "seen" before it is read.
  thread->join();
  EXPECT_EQ(seen, "video-decode-wi");  // the kernel keeps 15 bytes

  refuse_thread_starts_for_tests(true);
  bool ran = false;
  kv::Status refused = spawn_named_thread("download", [&ran] { ran = true; }, "failed to spawn download thread");
  refuse_thread_starts_for_tests(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to spawn download thread");
  // A refused start must not run the task on the calling thread instead.
  EXPECT_FALSE(ran);
}
