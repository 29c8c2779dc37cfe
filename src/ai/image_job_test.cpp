// The picture job's events: status, then one clip or one failure, for both picture makers.
#include "ai/image_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ai/ai_test_support.h"
#include "image_ai/local_picture.h"
#include "image_ai/picture_test_support.h"
#include "platform/test_dir.h"

namespace kv::ai {
namespace {

namespace fs = std::filesystem;

// Runs the job on the calling thread. The unbounded channel holds the events until the job is
// over, and the sender dies with the call, so drain finds the channel closed and does not wait out
// its deadline.
std::vector<AiEvent> run(AiImageJob job, ImageJobServices services, CancelFlag cancel = {}) {
  auto [sender, receiver] = AiEventChannel::make(kUnboundedEvents);
  run_image_job(std::move(sender), cancel, std::move(job), std::move(services));
  return testing::drain(receiver);
}

std::vector<std::string> statuses(const std::vector<AiEvent>& events) {
  std::vector<std::string> texts;
  for (const AiEvent& event : events) {
    if (auto* status = std::get_if<AiEvent::Status>(&event.value)) texts.push_back(status->text);
  }
  return texts;
}

// Services whose results do not depend on the machine or the clock: the fixed time gives
// predictable file names.
ImageJobServices into(const fs::path& folder) {
  ImageJobServices services;
  services.output_path = [folder](std::string_view prompt) { return generated_image_path_in(folder, prompt, 1760000000); };
  // Finds nothing, so a generator installed on the test machine is never run by accident.
  services.find_generator = [] { return std::optional<fs::path>(); };
  // The local test server's address is plain HTTP.
  services.cloud.allow_plain_http = true;
  return services;
}

TEST(ImageJob, ACloudPictureBecomesAClipNamedAfterThePrompt) {
  kv::testing::ScratchDir dir("ai", "image-job");
  const std::string jpeg = kv::testing::picture_file_bytes(dir, "jpg", 16, 8);
  // The handler borrows `jpeg` by reference, so the bytes are declared before the server and
  // outlive it.
  kv::testing::LocalServer server([&](httplib::Server& s) {
    s.Post("/v1/images/generations", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"data":[{"b64_json":")" + kv::testing::base64(jpeg) + R"("}]})", "application/json");
    });
  });
  const std::string prompt = "Éclair au chocolat sur une table en marbre blanc";  // 48 characters
  std::vector<AiEvent> events =
      run({prompt, CloudImageProvider{server.base(), "key", "gpt-image-1", "1536x1024"}}, into(dir / "generated"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(statuses(events), std::vector<std::string>{std::string(kAskingImageService)});
  auto* made = std::get_if<AiEvent::NewClip>(&events[1].value);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->bpm);
  // Cut at 28 characters: "Éclair au chocolat sur une " is 27, and the "t" of "table" is the last
  // one to fit.
  EXPECT_EQ(made->clip.name, "Éclair au chocolat sur une t");
  ASSERT_EQ(made->clip.source.kind(), ClipSource::Kind::Image);
  const fs::path file = std::get<ImageFile>(made->clip.source).path;
  // The file name is shortened differently from the clip name: it stops after the whole word
  // "une".
  EXPECT_EQ(file, dir / "generated" / "1760000000-Éclair-au-chocolat-sur-une.png");
  // The size is that of the picture the service sent, not the 1536x1024 that was requested.
  EXPECT_EQ(kv::testing::picture_size(file), (std::pair<int, int>{16, 8}));
}

TEST(ImageJob, FailuresArriveAsOneEvent) {
  kv::testing::ScratchDir dir("ai", "image-job-fail");
  const ImageModelInfo* model = &IMAGE_MODELS[0];
  struct Case {
    std::string name;
    ImageJobServices services;
    std::vector<std::string> statuses;
    std::string error;
  };
  // Fails before a picture maker is chosen, which is why its case expects no status at all.
  ImageJobServices no_folder = into(dir / "generated");
  no_folder.output_path = [](std::string_view) -> Result<fs::path> { return fail("Can't create /x/generated: denied"); };
  ImageJobServices failing_generator = into(dir / "generated");
  // A shell script plays the generator; its exit code 3 and its stderr line must both turn up in
  // the error text.
  const fs::path script = dir / "sd-cli";
  std::ofstream(script) << "#!/bin/sh\necho 'out of memory' >&2\nexit 3\n";
  ::chmod(script.c_str(), 0755);
  failing_generator.find_generator = [script] { return std::optional<fs::path>(script); };
  // The "not-installed" case needs no setup of its own, since into() already finds no generator.
  const std::vector<Case> cases = {
      {"no-folder", no_folder, {}, "Can't create /x/generated: denied"},
      {"not-installed", into(dir / "generated"), {std::string(kPaintingLocally)},
       "The image generator isn't installed. Open Models... to install it."},
      {"generator-fails", failing_generator, {std::string(kPaintingLocally)},
       "Image generation failed (exit code: 3): out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AiEvent> events = run({"a cat", LocalImageProvider{model, dir.path()}}, c.services);
    // Must hold before back() is called, which is undefined on an empty list.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(statuses(events), c.statuses);
    auto* failed = std::get_if<AiEvent::Failed>(&events.back().value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text, c.error);
  }
  // A failed picture leaves no empty file behind.
  EXPECT_TRUE(!fs::exists(dir / "generated") || fs::is_empty(dir / "generated"));
}

// Cancel does not stop the cloud exchange; a picture that still arrives is not kept.
TEST(ImageJob, APictureArrivingAfterCancelLeavesNothingBehind) {
  kv::testing::ScratchDir dir("ai", "image-job-cancel");
  const std::string png = kv::testing::picture_file_bytes(dir, "png", 4, 4);
  // Copies of the flag share one state: the job gets a copy, and setting this one from the
  // server's handler still reaches it.
  CancelFlag cancel;
  kv::testing::LocalServer server([&](httplib::Server& s) {
    s.Post("/v1/images/generations", [&](const httplib::Request&, httplib::Response& response) {
      cancel.set();  // the performer cancels while the service is still painting
      response.set_content(R"({"data":[{"b64_json":")" + kv::testing::base64(png) + R"("}]})", "application/json");
    });
  });
  std::vector<AiEvent> events =
      run({"a cat", CloudImageProvider{server.base(), "key", "m", "512x512"}}, into(dir / "generated"), cancel);
  ASSERT_FALSE(events.empty());
  // Looks at every event, since a clip sent before the failure would be just as wrong.
  for (const AiEvent& event : events) EXPECT_FALSE(std::holds_alternative<AiEvent::NewClip>(event.value));
  auto* failed = std::get_if<AiEvent::Failed>(&events.back().value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text, kCancelledText);
  // is_empty throws when the folder is missing, so this also requires that the job got as far as
  // creating it.
  EXPECT_TRUE(fs::is_empty(dir / "generated"));
}

// Covers the whole route: spawned thread, generator process, saved file and clip.
TEST(ImageJob, TheSpawnedJobPaintsWithTheLocalGenerator) {
  kv::testing::ScratchDir dir("ai", "image-job-local");
  const std::string png = kv::testing::picture_file_bytes(dir, "png", 6, 3);
  std::ofstream(dir / "picture.bin", std::ios::binary) << png;
  const fs::path script = dir / "sd-cli";
  // The script walks its arguments remembering the previous one, so the value after "-o" becomes
  // the output path, and then copies the prepared picture there.
  std::ofstream(script) << "#!/bin/sh\nout=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = \"-o\" ] && out=\"$a\"; "
                           "prev=\"$a\"; done\ncat '" << (dir / "picture.bin").string() << "' > \"$out\"\n";
  ::chmod(script.c_str(), 0755);
  ImageJobServices services = into(dir / "generated");
  services.find_generator = [script] { return std::optional<fs::path>(script); };
  Result<AiJobHandle> handle = spawn_image_job({"a cat", LocalImageProvider{&IMAGE_MODELS[0], dir.path()}}, services);
  ASSERT_TRUE(handle) << handle.error();
  std::vector<AiEvent> events = testing::drain(handle->events);
  // Exactly the painting status and the clip; drain returns once the worker has let go of its
  // sender.
  ASSERT_EQ(events.size(), 2u);
  auto* made = std::get_if<AiEvent::NewClip>(&events[1].value);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->clip.name, "a cat");
  // The prompt's space becomes a hyphen, so "a cat" is saved as "1760000000-a-cat.png".
  EXPECT_EQ(std::get<ImageFile>(made->clip.source).path, dir / "generated" / "1760000000-a-cat.png");
}

}  // namespace
}  // namespace kv::ai
