#include "platform/secret_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/test_dir.h"
#include "platform/test_env.h"

using namespace kv::platform;

namespace {

TEST(MemorySecretStore, StoresAndClearsForTheRun) {
  MemorySecretStore store;
  EXPECT_FALSE(store.persistent());
  EXPECT_EQ(*store.get("pexels_key"), std::nullopt);
  ASSERT_TRUE(store.set("pexels_key", "secret"));
  EXPECT_EQ(*store.get("pexels_key"), "secret");
  ASSERT_TRUE(store.set("pexels_key", ""));
  EXPECT_EQ(*store.get("pexels_key"), std::nullopt);
}

// Without a session bus, however the system words that, the status line gets one short, plain
// reason: a bus address that leads nowhere, and no address at all, where the system would start
// a bus through dbus-launch (missing, or without an X display to start it for).
TEST(OpenSecretStore, FallsBackToMemoryQuicklyWithoutASessionBus) {
  kv::testing::ScratchDir runtime("kv_secrets", "runtime");  // holds no bus socket
  struct Case {
    std::optional<std::string> address;
    std::optional<std::string> display;
  };
  const Case cases[] = {
      {"unix:path=/nonexistent/kavaleon-test-bus", std::nullopt},
      {std::nullopt, ":97"},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    kv::testing::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
    env.set("DISPLAY", c.display);
    env.set("XDG_RUNTIME_DIR", runtime.string());
    auto start = std::chrono::steady_clock::now();
    OpenedSecretStore opened = open_secret_store();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(opened.store);
    EXPECT_FALSE(opened.store->persistent());
    ASSERT_TRUE(opened.notice);
    EXPECT_EQ(*opened.notice,
              "No credential store is available (there is no session bus): stock API keys are kept for this run only.")
        << c.address.value_or("no address") << ", display " << c.display.value_or("none");
  }
}

}  // namespace

// Runs under secret_service_test.sh, which starts a private bus with a keyring daemon.
TEST(SecretService, StoresReadsAndClearsEntries) {
  if (std::getenv("KAVALEON_TEST_SECRET_SERVICE") == nullptr)
    GTEST_SKIP() << "needs the private Secret Service of secret_service_test.sh";
  OpenedSecretStore opened = open_secret_store();
  ASSERT_TRUE(opened.store);
  EXPECT_TRUE(opened.store->persistent());
  EXPECT_FALSE(opened.notice) << *opened.notice;
  SecretStore& store = *opened.store;
  EXPECT_EQ(*store.get("pixabay_key"), std::nullopt);
  ASSERT_TRUE(store.set("pexels_key", "first"));
  ASSERT_TRUE(store.set("pexels_key", "second \xc3\xa9"));  // replaces, one item per entry
  ASSERT_TRUE(store.set("pixabay_key", "other"));
  EXPECT_EQ(*store.get("pexels_key"), "second \xc3\xa9");
  EXPECT_EQ(*store.get("pixabay_key"), "other");
  ASSERT_TRUE(store.set("pexels_key", ""));
  EXPECT_EQ(*store.get("pexels_key"), std::nullopt);
  EXPECT_EQ(*store.get("pixabay_key"), "other");
}
