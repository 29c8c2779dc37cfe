// Installing the picture generator from a fake release feed on this computer: a good install,
// and the archives that must install nothing and leave nothing behind.
#include "image_ai/generator_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "download/archive_test_support.h"
#include "image_ai/picture_test_support.h"
#include "platform/test_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

using kv::testing::archive_of;
using kv::testing::sha256_hex;
using Entry = kv::testing::ArchiveEntry;

// The name has to pass the Linux x86_64 zip match of pick_release_asset, and the "no-digest" case
// expects it word for word in its error text.
constexpr const char* kAsset = "sd-master-abc1234-bin-Linux-Ubuntu-24.04-x86_64.zip";

// The release feed at /feed and its archive at /asset.zip.
struct FakeRelease {
  // Guards feed_status, feed and archive: the server's handlers read them while a test may be
  // rewriting them, so a test that changes one directly must hold this lock.
  std::mutex mutex;
  int feed_status = 200;
  std::string feed, archive;
  // Lets a test tell a refusal made from the feed alone (0 fetches) from one made after the
  // download (1). It is atomic because tests read it without the mutex.
  std::atomic<int> archive_fetches{0};
  // Declared last on purpose. Members are destroyed in reverse order, so the server goes before
  // the mutex and strings its handlers reach through `this`.
  testing::LocalServer server{[this](httplib::Server& s) {
    s.Get("/feed", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex);
      response.status = feed_status;
      response.set_content(feed, "application/json");
    });
    s.Get("/asset.zip", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex);
      ++archive_fetches;
      response.set_content(archive, "application/zip");
    });
  }};
  // A feed whose Linux zip is `zip`, with `digest` published (none when empty).
  void publish(const std::string& zip, const std::string& digest) {
    // The address points back at this server, so the install fetches whatever `archive` holds at
    // that moment. The digest is whatever the caller passed, which is how a test publishes a wrong
    // one.
    nlohmann::json linux_zip = {{"name", kAsset},
                                {"browser_download_url", server.base() + "/asset.zip"},
                                {"size", zip.size()}};
    if (!digest.empty()) linux_zip["digest"] = "sha256:" + digest;
    // The Windows zip and the Linux tar.gz come first, so an install that took the first asset, or
    // the first Linux one, would pick the wrong file. Neither is served here.
    nlohmann::json assets = nlohmann::json::array(
        {{{"name", "sd-master-abc1234-bin-win-vulkan-x64.zip"}, {"browser_download_url", "https://x.test/w.zip"},
          {"digest", "sha256:" + std::string(64, '0')}},
         {{"name", "sd-master-abc1234-bin-Linux-Ubuntu-24.04-x86_64.tar.gz"}, {"browser_download_url", "https://x.test/t"}},
         linux_zip});
    // Feed and archive change under one lock, so no request sees a half-written string.
    std::lock_guard lock(mutex);
    feed = nlohmann::json{{"tag_name", "master-abc1234"}, {"assets", assets}}.dump();
    archive = zip;
  }
  // The size caps are not listed here and keep their defaults; the too-large test overrides them
  // on the returned value.
  GeneratorInstallSource source(const fs::path& sd) { return {server.base() + "/feed", sd, true}; }
};

// Sorted, because a directory is listed in no fixed order. A folder that is missing or can't be
// read gives an empty list instead of throwing, so an empty result does not prove that the folder
// exists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The files sit at different depths (bin, lib and the top level), so the flat install has folders
// to drop. The script and the library land side by side in "sd".
const std::vector<Entry> kGoodArchive = {{"sd-master-bin/", "", true},
                                         {"sd-master-bin/bin/sd-cli", "#!/bin/sh\necho generator\n"},
                                         {"sd-master-bin/lib/libstable-diffusion.so", "library"},
                                         {"LICENSE", "MIT"}};

// The good archive, published with its digest, installed into `sd`.
Result<fs::path> install_good_archive(const fs::path& sd, DownloadProgress& progress) {
  // The server lives only for this call, so the install must have finished all its fetching by the
  // time it returns.
  FakeRelease release;
  const std::string zip = archive_of("zip", kGoodArchive);
  release.publish(zip, sha256_hex(zip));
  return install_image_generator(progress, release.source(sd));
}

// Covers the whole good path: the asset is picked from the feed, checked against its digest,
// unpacked without its folders and left runnable.
TEST(GeneratorInstall, InstallsTheVerifiedLinuxBuildFlat) {
  testing::ScratchDir root("image-ai", "install");
  DownloadProgress progress;
  Result<fs::path> installed = install_good_archive(root / "sd", progress);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, root / "sd" / "sd-cli");
  EXPECT_EQ(names_in(root / "sd"), (std::vector<std::string>{"LICENSE", "libstable-diffusion.so", "sd-cli"}));
  // The execute permission matters beyond this test: find_image_generator_in skips a file that the
  // user can't run, so an install without it would not be found.
  EXPECT_EQ(::access(installed->c_str(), X_OK), 0);
  // The archive is built a second time just for its length, which relies on archive_of giving the
  // same size for the same entries.
  EXPECT_EQ(progress.total.load(), archive_of("zip", kGoodArchive).size());
  EXPECT_EQ(names_in(root), std::vector<std::string>{"sd"});  // no unpacking folder left
}

TEST(GeneratorInstall, ArchivesThatCannotBeTrustedInstallNothingAndLeaveNothing) {
  testing::ScratchDir root("image-ai", "install-refused");
  const std::string good = archive_of("zip", kGoodArchive);
  // An empty `digest` means "publish the real one", except in the case named "no-digest", where it
  // means that none is published. `error` is only the beginning of the expected text.
  struct Case {
    std::string name, zip, digest, error;
    int fetches;
  };
  // The last four cases carry a correct digest, so they get past verification and fail on their
  // content. In "dot-dot" and "absolute" a good sd-cli comes before the bad entry, so a refusal
  // must also leave no trace of the good one. "bin/../../escaped" goes down one folder and up two,
  // which ends one level above where it started.
  const std::vector<Case> cases = {
      {"wrong-digest", good, std::string(64, 'a'),
       "The downloaded archive failed verification: its SHA-256 digest does not match the published one", 1},
      {"no-digest", good, "", "The latest release publishes no SHA-256 digest for " + std::string(kAsset) +
                                  ", so it was not installed", 0},
      {"dot-dot", archive_of("zip", {{"sd-cli", "x"}, {"bin/../../escaped", "evil"}}), "",
       "Refused the archive: the entry \"bin/../../escaped\" points outside its folder", 1},
      {"absolute", archive_of("zip", {{"sd-cli", "x"}, {"/tmp/kv-absolute-entry", "evil"}}), "",
       "Refused the archive: the entry \"/tmp/kv-absolute-entry\" points outside its folder", 1},
      {"no-generator", archive_of("zip", {{"bin/other", "x"}}), "", "The archive didn't contain sd-cli", 1},
      {"not-a-zip", "just bytes", "", "Bad archive: ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelease release;
    release.publish(c.zip, c.digest.empty() && c.name != "no-digest" ? sha256_hex(c.zip) : c.digest);
    const fs::path sd = root / c.name / "sd";
    DownloadProgress progress;
    Result<fs::path> installed = install_image_generator(progress, release.source(sd));
    ASSERT_FALSE(installed);
    // Compared by prefix because "Bad archive: " is followed by a detail that this test does not
    // fix.
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    EXPECT_EQ(release.archive_fetches.load(), c.fetches);
    EXPECT_TRUE(names_in(sd).empty()) << c.name;  // no .part, no file unpacked
    // "sd" itself may or may not have been made before the refusal, so it is taken out of the
    // list. Whatever else remains beside it is a leftover, such as an unpacking folder.
    std::vector<std::string> beside = names_in(root / c.name);
    beside.erase(std::remove(beside.begin(), beside.end(), "sd"), beside.end());
    EXPECT_TRUE(beside.empty());
    EXPECT_FALSE(fs::exists(root / c.name / "escaped"));
  }
  EXPECT_FALSE(fs::exists("/tmp/kv-absolute-entry"));
}

// A small archive that unpacks to more than the install allows, one file or all together, is
// refused and leaves nothing behind.
TEST(GeneratorInstall, AnArchiveThatUnpacksTooLargeIsRefused) {
  testing::ScratchDir root("image-ai", "install-too-large");
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    uint64_t file_cap, total_cap;
    std::string error;
  };
  // Each case trips just one cap. In "one-file" the 300-byte entry breaks the 100-byte file cap
  // while the total of 301 stays under 1000. In "all-together" no file exceeds 100, and the sum is
  // 1, 81, 161 and then 241, so it is the last entry that passes 200.
  const std::vector<Case> cases = {
      {"one-file", {{"sd-cli", "x"}, {"bin/weights.bin", std::string(300, 'w')}}, 100, 1000,
       "Refused the archive: the entry \"bin/weights.bin\" unpacks to more than 100 bytes"},
      {"all-together",
       {{"sd-cli", "x"}, {"a", std::string(80, 'a')}, {"b", std::string(80, 'b')}, {"c", std::string(80, 'c')}},
       100, 200, "Refused the archive: it unpacks to more than 200 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelease release;
    const std::string zip = archive_of("zip", c.entries);
    release.publish(zip, sha256_hex(zip));
    const fs::path sd = root / c.name / "sd";
    GeneratorInstallSource source = release.source(sd);
    // The caps are lowered so that a few hundred bytes are enough to reach them.
    source.max_file_bytes = c.file_cap;
    source.max_unpacked_bytes = c.total_cap;
    DownloadProgress progress;
    Result<fs::path> installed = install_image_generator(progress, source);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_TRUE(names_in(sd).empty());  // no .part, no file unpacked
    EXPECT_EQ(names_in(root / c.name), std::vector<std::string>{"sd"});  // no unpacking folder
  }
  // The cases above replace the defaults, so the default file cap is checked here: at least 500
  // MiB, which is 524,288,000 bytes.
  EXPECT_GE(GeneratorInstallSource{}.max_file_bytes, 500u << 20) << "room for the real builds";
}

// An unpacking folder left by a program killed while it unpacked goes at the next install; one
// of a program that still runs stays.
TEST(GeneratorInstall, LeftoversOfAKilledInstallGo) {
  // The folder names follow the install's own pattern, the target's name, ".unpacking-" and a
  // process id. The id decides whether a folder is a leftover.
  testing::ScratchDir root("image-ai", "install-leftovers");
  const fs::path dead = root / "sd.unpacking-4194305";  // above the largest pid Linux hands out
  // The parent process outlives this test and has another id than the test's own, so it plays a
  // second program that is still unpacking.
  const fs::path running = root / ("sd.unpacking-" + std::to_string(::getppid()));
  for (const fs::path& folder : {dead, running}) {
    fs::create_directories(folder);
    std::ofstream(folder / "libstable-diffusion.so") << "half";
  }
  DownloadProgress progress;
  Result<fs::path> installed = install_good_archive(root / "sd", progress);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running / "libstable-diffusion.so"));
}

TEST(GeneratorInstall, FeedFailures) {
  testing::ScratchDir root("image-ai", "install-feed");
  // One server serves all the failures; its feed is rewritten under the lock between installs.
  FakeRelease release;
  release.publish(archive_of("zip", kGoodArchive), "");
  {
    std::lock_guard lock(release.mutex);
    release.feed_status = 404;
    release.feed = R"({"message":"Not Found"})";
  }
  DownloadProgress progress;
  EXPECT_EQ(install_image_generator(progress, release.source(root / "sd")).error(), "GitHub replied HTTP 404");
  {
    std::lock_guard lock(release.mutex);
    release.feed_status = 200;
    // The feed is well formed, but its only asset is for Windows, so nothing matches.
    release.feed = R"({"assets":[{"name":"sd-bin-win-vulkan-x64.zip"}]})";
  }
  EXPECT_EQ(install_image_generator(progress, release.source(root / "sd")).error(),
            "No image generator build for this computer in the latest release");
  {
    std::lock_guard lock(release.mutex);
    release.feed = "<html>";
  }
  // The parser's own message follows the prefix and is left unchecked.
  EXPECT_TRUE(install_image_generator(progress, release.source(root / "sd"))
                  .error()
                  .starts_with("Bad reply from GitHub (HTTP 200): "));
  // Without the local-test setting a feed's plain HTTP address elsewhere than here is refused.
  GeneratorInstallSource strict = release.source(root / "sd");
  strict.allow_plain_http = false;
  strict.feed_url = "http://feed.example/feed";
  EXPECT_EQ(install_image_generator(progress, strict).error(),
            "Can't reach GitHub: the release feed address must use https");
  // All four failures come from the feed, and none of them may get as far as creating the target
  // folder.
  EXPECT_FALSE(fs::exists(root / "sd"));
}

// A feed on this computer stands in for the real one: its archive there comes over plain HTTP,
// one it names elsewhere does not.
TEST(GeneratorInstall, AFeedOnThisComputerStandsInWithItsArchiveThere) {
  testing::ScratchDir root("image-ai", "install-stand-in");
  FakeRelease release;
  const std::string zip = archive_of("zip", kGoodArchive);
  release.publish(zip, sha256_hex(zip));
  GeneratorInstallSource stand_in = release.source(root / "sd");
  // With the setting off, plain HTTP is accepted here only because the feed is on this computer.
  stand_in.allow_plain_http = false;
  DownloadProgress progress;
  Result<fs::path> installed = install_image_generator(progress, stand_in);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, root / "sd" / "sd-cli");

  {
    std::lock_guard lock(release.mutex);
    const std::string local = release.server.base() + "/asset.zip";
    // Only the archive's address changes. The digest still matches, so the address is the one
    // reason left to refuse. The search finds it because the JSON writer leaves slashes unescaped.
    release.feed.replace(release.feed.find(local), local.size(), "http://downloads.example/asset.zip");
  }
  EXPECT_EQ(install_image_generator(progress, stand_in).error(),
            "Download failed: Refused an address that is not HTTPS");
  // Still the one fetch of the first install: the second was refused before it asked this server
  // for anything.
  EXPECT_EQ(release.archive_fetches.load(), 1);
}

TEST(GeneratorInstall, PicksTheFirstLinuxZip) {
  // The wanted zip stands between a Linux tar.gz and another Linux zip, so both the file type and
  // the order count. Its digest is in capitals, to show that it comes back in lower case and
  // without the "sha256:" prefix.
  const std::string feed = R"({"assets":[{"name":"a-bin-Linux-x86_64.tar.gz"},{"name":"b-bin-Linux-Ubuntu-x86_64.zip",
    "browser_download_url":"https://h/b","size":12,"digest":"sha256:)" + std::string(64, 'B') +
                           R"("},{"name":"c-bin-Linux-x86_64.zip"}]})";
  std::optional<ReleaseAsset> asset = pick_release_asset(feed);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->name, "b-bin-Linux-Ubuntu-x86_64.zip");
  EXPECT_EQ(asset->url, "https://h/b");
  EXPECT_EQ(asset->size, 12u);
  EXPECT_EQ(asset->sha256, std::string(64, 'b'));
  // "assets" as an object instead of a list gives no asset, not an exception.
  EXPECT_FALSE(pick_release_asset(R"({"assets":{}})"));
  EXPECT_FALSE(pick_release_asset(R"({"assets":[{"name":"x-bin-Linux-aarch64.zip"}]})"));
}

}  // namespace
}  // namespace kv
