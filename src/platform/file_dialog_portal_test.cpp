// The portal's file chooser against a fake portal that the test runs on a private bus.
#include "platform/file_dialog_portal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "platform/file_dialog.h"
#include "platform/process.h"
#include "platform/test_dir.h"
#include "platform/test_env.h"
#include "platform/test_wait.h"

namespace kv::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kv::testing::kPatience;
// How long a test's call waits for the portal to take it: long enough for a loaded machine, and
// far shorter than the wait for a response, so that a test can tell which wait ended a call.
constexpr std::chrono::seconds kSetup = 30s;

// Each URI goes through path_from_file_uri and must give either the exact bytes listed or nothing.
// Decoding is a single pass: "100%25.mp4" becomes "100%.mp4", and the resulting percent sign does
// not start another escape.
TEST(FileUri, DecodesLocalFilesAndRefusesTheRest) {
  struct Case {
    const char* uri;
    // The decoded path that must come back; nullopt marks a URI that must be refused.
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/ana/My%20Clips/caf%C3%A9.mp4", "/home/ana/My Clips/caf\xC3\xA9.mp4"},
      {"file:///tmp/raw%e9byte.png", "/tmp/raw\xE9" "byte.png"},  // not UTF-8: kept as the byte
      {"file://localhost/tmp/a.fs", "/tmp/a.fs"},
      {"FILE:///tmp/upper.mov", "/tmp/upper.mov"},
      {"file:///tmp/100%25.mp4", "/tmp/100%.mp4"},
      {"https://example.com/clip.mp4", std::nullopt},
      {"file://otherhost/tmp/a.mp4", std::nullopt},
      {"file:relative/a.mp4", std::nullopt},
      {"file://", std::nullopt},
      {"file:///tmp/a%2Fb.mp4", std::nullopt},   // a slash inside a name
      {"file:///tmp/a%00b.mp4", std::nullopt},   // NUL
      {"file:///tmp/bad%zz.mp4", std::nullopt},  // not hex
      {"file:///tmp/cut%4", std::nullopt},       // escape cut off
      {"file:///tmp/a.mp4?x=1", std::nullopt},
      {"file:///tmp/a.mp4#t=3", std::nullopt},
      {"file:///tmp/line\nfeed", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = path_from_file_uri(c.uri);
    if (c.path) {
      ASSERT_TRUE(path) << c.uri;
      // Comparing native() checks the raw bytes, so the lone byte E9 in the second case must
      // survive without any conversion to UTF-8.
      EXPECT_EQ(path->native(), *c.path) << c.uri;
    } else {
      // The message is evaluated only when the expectation fails, which is when path holds a
      // value, so the dereference is valid there.
      EXPECT_FALSE(path) << c.uri << " gave " << path->native();
    }
  }
}

// The colon of the unique name is dropped and its dot becomes an underscore, since neither
// character may appear in an object path: ":1.42" gives "1_42".
TEST(FileUri, RequestPathFollowsTheSenderAndToken) {
  EXPECT_EQ(portal_request_path(":1.42", "kavaleon_7"), "/org/freedesktop/portal/desktop/request/1_42/kavaleon_7");
}

// A private message bus with no services of the machine, so a portal installed here is not started.
class PrivateBus {
 public:
  // Writes a bus configuration into `folder`, runs dbus-daemon on it and reads the address it
  // prints. On failure it returns nothing and puts the reason in `why`. The listen entry names
  // only a directory, in which the daemon picks the socket name itself, so the address can't be
  // worked out beforehand.
  static std::optional<PrivateBus> start(const fs::path& folder, std::string& why) {
    fs::path config = folder / "bus.conf";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before the daemon starts to read it. The "own" rule in it lets the fake
    // claim the portal's name.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << folder.native()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays the very process that was spawned, so the child handle refers
    // to the bus itself. The address goes to descriptor 1, the pipe read below.
    auto child = ChildProcess::spawn(
        {"dbus-daemon", "--config-file=" + config.native(), "--nofork", "--nopidfile", "--print-address=1"});
    if (!child) {
      why = child.error();
      return std::nullopt;
    }
    std::string address;
    auto deadline = Clock::now() + kPatience;
    // The address may arrive in pieces, so reading goes on until a newline shows that the line is
    // complete or the deadline passes.
    while (address.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd fd{child->stdout_fd(), POLLIN, 0};
      // Short waits of 100 ms let the loop look at the deadline again. A timeout and an
      // interrupted poll both just go round once more.
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
      // End of file or a read error: no more output will come, for instance because the daemon
      // rejected its configuration and exited.
      if (n <= 0) break;
      address.append(buffer, static_cast<size_t>(n));
    }
    // An address without its newline could be cut off, so it counts as no address.
    if (address.find('\n') == std::string::npos) {
      why = "dbus-daemon printed no address";
      return std::nullopt;
    }
    // Drops the newline and whatever follows it, which would not be part of a valid address.
    address.resize(address.find('\n'));
    return PrivateBus(std::move(*child), std::move(address));
  }
  const std::string& address() const { return address_; }

 private:
  PrivateBus(ChildProcess daemon, std::string address) : daemon_(std::move(daemon)), address_(std::move(address)) {}
  // The bus holds the process handle next to the address, so the two are moved and destroyed
  // together.
  ChildProcess daemon_;
  std::string address_;
};

// GDBus checks incoming calls against this description, so a call with another signature is
// answered with an error and does not reach on_chooser_call. Both methods take the parent window,
// the title and the options, and return the request's object path.
constexpr const char* kChooserXml =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";
// Close is all that clients call on a request. The Response signal needs no entry here, because
// emitting a signal does not consult the introspection data.
constexpr const char* kRequestXml =
    "<node><interface name='org.freedesktop.portal.Request'><method name='Close'/></interface></node>";

// What the fake portal does with a dialog request.
struct Script {
  enum class Mode {
    Respond,         // Response first (before the reply, the hardest order), then the request path
    RespondElsewhere,  // as an older portal: a request path of its own, not the predicted one
    Fail,            // a D-Bus error
    NeverReply,      // holds the call
    NeverRespond,    // replies, then no Response
    Vanish,          // replies, then gives up its name
    Impostor,        // another peer sends a Response first, then the portal responds
  };
  Mode mode = Mode::Respond;
  // The code of the Response signal. The tests expect 0 to read as Chosen, 1 as Cancelled and 2 as
  // Ended.
  guint32 code = 0;
  // Sent as the "uris" result whatever the code is, so that a test can check that a cancel ignores
  // them.
  std::vector<std::string> uris;
};

// The requests the fake portal saw.
struct Seen {
  std::string method, parent, title, sender;
  // Holds a reference that this plain struct does not release by itself: FakePortal drops its own,
  // and whoever calls seen() must unref the one in the copy.
  GVariant* options = nullptr;
  std::string request_path;         // of the latest request
  std::vector<std::string> closed;  // request paths asked to close
};

// org.freedesktop.portal.Desktop with a scripted FileChooser, on a thread and main context of its own.
class FakePortal {
 public:
  FakePortal(std::string address, Script script) : address_(std::move(address)), script_(std::move(script)) {}
  // Stopping here keeps a running thread from outliving the object whose members its callbacks
  // use; destroying a joinable std::thread would also end the program.
  ~FakePortal() { stop(); }

  // Starts the thread and waits for it to report. When this returns true, the chooser object is
  // registered and the portal's name is owned, so a client can call at once.
  bool start() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    return started.wait_for(kPatience) == std::future_status::ready && started.get();
  }

  void stop() {
    // Not started, or already stopped: after a join the thread is no longer joinable, so an
    // explicit stop followed by the destructor does no harm.
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Waits up to `timeout` for `check` to hold over what the fake saw.
  bool wait_for(const std::function<bool(const Seen&)>& check, std::chrono::milliseconds timeout = kPatience) {
    auto deadline = Clock::now() + timeout;
    do {
      {
        std::lock_guard lock(mutex_);
        // The check runs with the mutex held, so it must not call seen() or wait_for() itself. It
        // runs at least once, even with a timeout of zero.
        if (check(seen_)) return true;
      }
      // Sleeps outside the lock, so that the portal's thread can record new calls in the meantime.
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < deadline);
    return false;
  }
  Seen seen() {
    std::lock_guard lock(mutex_);
    Seen copy = seen_;
    // The copy shares the variant with seen_. The extra reference is taken under the lock, because
    // the next request makes the portal's thread drop its own.
    if (copy.options) g_variant_ref(copy.options);
    return copy;
  }

 private:
  // The whole life of the portal's thread: set up a context, connect, report, serve until stop()
  // quits the loop, then take everything down in reverse dependence, with the context last.
  void run(std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    // Must come before the object is registered: GDBus delivers method calls to the context that
    // is the thread's default at registration. Without this they would go to the global context,
    // which no one runs here.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    bool ok = connect_and_own();
    // The promise is a local of start(), which may return as soon as the value is set, so `ready`
    // must not be touched after this line.
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    // Calls held by NeverReply are released without an answer, while their connection still
    // exists.
    for (GDBusMethodInvocation* held : held_) g_object_unref(held);
    // Either connection may be null when connecting failed, so both are checked on the way out.
    if (connection_) {
      for (guint id : objects_) g_dbus_connection_unregister_object(connection_, id);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (impostor_) {
      g_dbus_connection_close_sync(impostor_, nullptr, nullptr);
      g_object_unref(impostor_);
    }
    // Closing and unregistering can leave work queued on this context. Running it dry lets those
    // sources finish and drop their references before the context goes away.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (seen_.options) g_variant_unref(seen_.options);
    if (chooser_info_) g_dbus_node_info_unref(chooser_info_);
    if (request_info_) g_dbus_node_info_unref(request_info_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Opens two connections to the same bus, which gives the portal and the impostor different
  // unique names, then registers the chooser and claims the portal's name on the first one.
  bool connect_and_own() {
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // The message bus flag makes GDBus introduce itself to the daemon, which assigns the unique
    // name that clients see as the sender of a signal.
    impostor_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_ || !impostor_) return false;
    chooser_info_ = g_dbus_node_info_new_for_xml(kChooserXml, nullptr);
    request_info_ = g_dbus_node_info_new_for_xml(kRequestXml, nullptr);
    static const GDBusInterfaceVTable chooser_vtable = {&FakePortal::on_chooser_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so that a client that finds the name owned also
    // finds the object behind it.
    objects_.push_back(g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                         chooser_info_->interfaces[0], &chooser_vtable, this,
                                                         nullptr, nullptr));
    // Asked not to queue, the bus answers at once if someone else owns the name; the code then
    // differs from 1 and start() reports failure.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    return code == 1;  // primary owner
  }

  // Runs on the portal's thread for OpenFile and SaveFile alike. It records the request, exports
  // the request object, then acts out the script. Whichever way it leaves, the invocation is
  // answered or kept in held_.
  static void on_chooser_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                              gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* parent = nullptr;
    const gchar* title = nullptr;
    GVariant* options = nullptr;
    // The two strings are borrowed from `parameters`, while the options come with a reference of
    // their own, which seen_ takes over below.
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    const gchar* token = "none";
    // Without a handle_token in the options the lookup leaves `token` as it was, "none".
    g_variant_lookup(options, "handle_token", "&s", &token);
    // The usual path is built from the caller's name and token, so the client can work it out
    // before calling. The other one it can learn only from the reply.
    std::string path = self->script_.mode == Script::Mode::RespondElsewhere
                           ? "/org/freedesktop/portal/desktop/request/elsewhere/1"
                           : portal_request_path(sender, token);
    {
      std::lock_guard lock(self->mutex_);
      self->seen_.method = method;
      self->seen_.parent = parent;
      self->seen_.title = title;
      self->seen_.sender = sender;
      self->seen_.request_path = path;
      // Only the latest request is kept; the reference to the one before is dropped before its
      // pointer is overwritten.
      if (self->seen_.options) g_variant_unref(self->seen_.options);
      self->seen_.options = options;
    }
    static const GDBusInterfaceVTable request_vtable = {&FakePortal::on_request_call, nullptr, nullptr, {}};
    // Exported before any answer and in every mode, so that a client can ask to close the request
    // even when its call was never answered.
    self->objects_.push_back(g_dbus_connection_register_object(
        connection, path.c_str(), self->request_info_->interfaces[0], &request_vtable, self, nullptr, nullptr));

    switch (self->script_.mode) {
      case Script::Mode::Fail:
        // Returning an error uses up the invocation, so this case must leave before the normal
        // reply at the end.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "refused by the script");
        return;
      case Script::Mode::NeverReply:
        // The handler owns the invocation until it replies: keep that reference (dropped at the end).
        self->held_.push_back(invocation);
        return;
      case Script::Mode::Impostor:
        // Another peer answers first on the same request path; only the portal may answer.
        emit_response(self->impostor_, sender, path, 0, {"file:///tmp/impostor.mp4"});
        // The two signals travel over different connections, which keep no order between them. The
        // flush sends the impostor's out before the portal's own is even emitted.
        g_dbus_connection_flush_sync(self->impostor_, nullptr, nullptr);
        emit_response(connection, sender, path, self->script_.code, self->script_.uris);
        break;
      case Script::Mode::Respond:
      case Script::Mode::RespondElsewhere:
        // The signal goes out ahead of the reply on the same connection, and the bus keeps that
        // order. A client that subscribes only after its call returns would miss it; with
        // RespondElsewhere it even meets the signal before it knows the path.
        emit_response(connection, sender, path, self->script_.code, self->script_.uris);
        break;
      case Script::Mode::NeverRespond:
        break;
      case Script::Mode::Vanish:
      {
        // The delay lets the reply below go out first, so the name vanishes while the client is
        // already waiting for a Response.
        GSource* later = g_timeout_source_new(100);
        g_source_set_callback(
            later,
            [](gpointer me) -> gboolean {
              auto* portal = static_cast<FakePortal*>(me);
              // Only the name is given up; the connection stays open. The client has to notice the
              // loss of the name's owner, not a broken connection.
              GVariant* r = g_dbus_connection_call_sync(
                  portal->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
              if (r) g_variant_unref(r);
              return G_SOURCE_REMOVE;
            },
            self, nullptr);
        // The timer must go on this thread's own context, since that is the one its loop runs;
        // g_timeout_add would use the global one.
        g_source_attach(later, g_main_context_get_thread_default());
        g_source_unref(later);
        break;
      }
    }
    // Reached in every mode except Fail and NeverReply, which have returned. It uses up the
    // invocation and the new variant.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  }

  // Sends Response to `destination` alone, with the code and a dictionary that holds "uris". The
  // connection is a parameter because the impostor uses this as well.
  static void emit_response(GDBusConnection* connection, const char* destination, const std::string& path,
                            guint32 code, const std::vector<std::string>& uri_list) {
    GVariantBuilder uris;
    // Naming the type up front lets an empty list still end as a valid empty array of strings.
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& uri : uri_list) g_variant_builder_add(&uris, "s", uri.c_str());
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // The finished array is a floating value that the dictionary takes over, and the signal's
    // tuple then consumes the dictionary's builder, so nothing is left to free.
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
    g_dbus_connection_emit_signal(connection, destination, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
  }

  // The request interface declares only Close, so a call that gets here needs no look at its
  // method name.
  static void on_request_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                              GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    {
      std::lock_guard lock(self->mutex_);
      // A repeated close is recorded again, which lets tests check that the client asked exactly
      // once.
      self->seen_.closed.push_back(path);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::string address_;
  Script script_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusConnection* impostor_ = nullptr;  // a second peer on the bus, not the portal
  GDBusNodeInfo* chooser_info_ = nullptr;
  GDBusNodeInfo* request_info_ = nullptr;
  // Registration ids of the chooser and the request objects, all of them on connection_, where
  // run() unregisters them.
  std::vector<guint> objects_;
  std::vector<GDBusMethodInvocation*> held_;
  // Guards seen_ alone, the record shared between the portal's thread and the test.
  std::mutex mutex_;
  Seen seen_;
};

// The printed value of one option, or "" when it was not sent.
std::string option(const Seen& seen, const char* key) {
  GVariant* value = seen.options ? g_variant_lookup_value(seen.options, key, nullptr) : nullptr;
  if (!value) return "";
  // Printed without type annotations but with GVariant's quoting: a string shows as
  // 'Untitled.kavaleon' and a boolean as true. An option sent as an empty string would print as
  // two quotes, so it differs from one not sent.
  gchar* text = g_variant_print(value, FALSE);
  std::string result = text;
  g_free(text);
  g_variant_unref(value);
  return result;
}

// Gives each test its own folder and private bus. A test starts a portal only if it needs one,
// then calls the dialog through show().
class PortalDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    folder_ = kv::testing::fresh_test_dir("kv_portal", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string why;
    bus_ = PrivateBus::start(folder_, why);
    ASSERT_TRUE(bus_) << why;
  }
  void TearDown() override {
    // The portal goes before the bus, so that its thread can close its connections while the
    // daemon still runs.
    portal_.reset();
    bus_.reset();
    std::error_code ec;
    // TearDown also runs after a skipped SetUp, when no folder was made. The error code keeps a
    // failed removal from throwing.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  void start_portal(Script script) {
    // Assigning destroys an earlier portal, which stops it; the new one does not connect until
    // start() below.
    portal_ = std::make_unique<FakePortal>(bus_->address(), std::move(script));
    ASSERT_TRUE(portal_->start()) << "the fake portal did not come up";
  }

  PortalDialogResult show(const FileDialogSpec& spec, std::chrono::milliseconds setup = kSetup) {
    PortalDialogOptions options;
    options.bus_address = bus_->address();
    options.setup_timeout = setup;
    options.response_timeout = kPatience;  // the fake portal answers at once; no test waits for a user
    return show_portal_file_dialog(spec, options);
  }

  fs::path folder_;
  std::optional<PrivateBus> bus_;
  std::unique_ptr<FakePortal> portal_;
};

const FileDialogSpec kMedia{FileDialogKind::PickFiles, "Media", {"mp4", "fs"}, "", "Import media"};

// Three URIs go in and two paths come out: the https one is left out without upsetting the order
// of the others. The outcome stays Chosen, and the message mentions what was dropped.
TEST_F(PortalDialog, ChosenFilesComeBackAsLocalPathsInOrder) {
  start_portal({Script::Mode::Respond, 0,
                {"file:///tmp/My%20Clips/caf%C3%A9.mp4", "https://example.com/clip.mp4", "file:///tmp/b%E9.fs"}});
  PortalDialogResult result = show(kMedia);
  EXPECT_EQ(result.outcome, PortalOutcome::Chosen) << result.message;
  EXPECT_EQ(result.paths, (std::vector<fs::path>{"/tmp/My Clips/caf\xC3\xA9.mp4", "/tmp/b\xE9.fs"}));
  EXPECT_NE(result.message.find("not local files"), std::string::npos);
}

// Compares what arrives at the portal for each kind of dialog. An empty expected string means that
// the option must not be sent at all, so "multiple" is absent for a single file, not false.
TEST_F(PortalDialog, SendsTheOptionsOfEachKind) {
  struct Case {
    FileDialogSpec spec;
    const char* method;
    const char* multiple;
    const char* directory;
    const char* filters;
    const char* current_name;
  };
  const Case cases[] = {
      {{FileDialogKind::PickFile, "Kavaleon composition", {"kavaleon", "json"}, "", "Open"}, "OpenFile", "", "",
       "[('Kavaleon composition', [(0, '*.kavaleon'), (0, '*.json')])]", ""},
      {kMedia, "OpenFile", "true", "", "[('Media', [(0, '*.mp4'), (0, '*.fs')])]", ""},
      {{FileDialogKind::PickFolder, "", {}, "", "Add folder"}, "OpenFile", "", "true", "", ""},
      {{FileDialogKind::SaveFile, "Kavaleon composition", {"kavaleon"}, "Untitled.kavaleon", "Save As"}, "SaveFile", "",
       "", "[('Kavaleon composition', [(0, '*.kavaleon')])]", "'Untitled.kavaleon'"},
  };
  for (const Case& c : cases) {
    // A fresh portal for each case, so that what it saw comes from this call alone.
    start_portal({Script::Mode::Respond, 0, {"file:///tmp/x"}});
    PortalDialogResult result = show(c.spec);
    EXPECT_EQ(result.outcome, PortalOutcome::Chosen) << c.method << ": " << result.message;
    Seen seen = portal_->seen();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.parent, "");
    EXPECT_EQ(seen.title, c.spec.title);
    EXPECT_EQ(option(seen, "multiple"), c.multiple) << c.method;
    EXPECT_EQ(option(seen, "directory"), c.directory) << c.method;
    EXPECT_EQ(option(seen, "filters"), c.filters) << c.method;
    EXPECT_EQ(option(seen, "current_name"), c.current_name) << c.method;
    EXPECT_EQ(option(seen, "current_folder"), "");  // no start folder of our own
    // Only its presence is checked; the test does not pin the token's form.
    EXPECT_NE(option(seen, "handle_token"), "");
    // Releases the reference that seen() added for this copy.
    if (seen.options) g_variant_unref(seen.options);
    // Stops the portal so that its name is free before the next case claims it.
    portal_.reset();
  }
}

// The script sends a file along with both codes, so this also checks that the paths stay empty
// because of the code and not for lack of URIs.
TEST_F(PortalDialog, CancelAndOtherEndingsGiveNothing) {
  const std::pair<guint32, PortalOutcome> cases[] = {{1, PortalOutcome::Cancelled}, {2, PortalOutcome::Ended}};
  for (auto [code, outcome] : cases) {
    start_portal({Script::Mode::Respond, code, {"file:///tmp/ignored.mp4"}});
    PortalDialogResult result = show(kMedia);
    EXPECT_EQ(result.outcome, outcome) << code;
    EXPECT_TRUE(result.paths.empty()) << code;
    portal_.reset();
  }
}

// The Response comes on a path that differs from the predicted one, and before the reply that
// names it, so the client has to match the two afterwards.
TEST_F(PortalDialog, TakesTheResponseOnTheRequestPathThePortalChose) {
  start_portal({Script::Mode::RespondElsewhere, 0, {"file:///tmp/a.mp4"}});
  PortalDialogResult result = show(kMedia);
  EXPECT_EQ(result.outcome, PortalOutcome::Chosen) << result.message;
  EXPECT_EQ(result.paths, (std::vector<fs::path>{"/tmp/a.mp4"}));
}

// The impostor's signal has the right path and code 0 and arrives first. A client that matched by
// path alone would return /tmp/impostor.mp4; the sender has to count too.
TEST_F(PortalDialog, OnlyThePortalsResponseCounts) {
  start_portal({Script::Mode::Impostor, 0, {"file:///tmp/real.mp4"}});
  PortalDialogResult result = show(kMedia);
  EXPECT_EQ(result.outcome, PortalOutcome::Chosen) << result.message;
  EXPECT_EQ(result.paths, (std::vector<fs::path>{"/tmp/real.mp4"}));
}

// Three ways to get no dialog, all reported as Unavailable: no owner of the portal's name, a call
// answered with an error, and a bus that can't be reached.
TEST_F(PortalDialog, NoPortalOrAFailedCallIsUnavailable) {
  auto start = Clock::now();
  PortalDialogResult none = show(kMedia);
  EXPECT_EQ(none.outcome, PortalOutcome::Unavailable);
  EXPECT_NE(none.message.find("no desktop portal"), std::string::npos) << none.message;
  EXPECT_LT(Clock::now() - start, kSetup) << "no wait for a portal that is not there";

  start_portal({Script::Mode::Fail, 0, {}});
  PortalDialogResult refused = show(kMedia);
  EXPECT_EQ(refused.outcome, PortalOutcome::Unavailable);
  // The text of the D-Bus error has to reach the message, so that the user of the result can tell
  // why.
  EXPECT_NE(refused.message.find("refused by the script"), std::string::npos) << refused.message;

  PortalDialogOptions no_bus;
  no_bus.bus_address = "unix:path=" + (folder_ / "no-such-socket").native();
  EXPECT_EQ(show_portal_file_dialog(kMedia, no_bus).outcome, PortalOutcome::Unavailable);
}

// The portal takes the call and never answers, so the 300 ms set-up limit ends it. As no reply
// named a request, the client can only close the path it predicted.
TEST_F(PortalDialog, AnUnansweredCallIsBoundedAndItsDialogClosed) {
  start_portal({Script::Mode::NeverReply, 0, {}});
  auto start = Clock::now();
  PortalDialogResult result = show(kMedia, 300ms);
  EXPECT_EQ(result.outcome, PortalOutcome::Unavailable);
  EXPECT_LT(Clock::now() - start, kSetup) << "the short set-up limit ended it, not the wait for a response";
  // The call may still open a dialog later; the request it would have is asked to close.
  EXPECT_TRUE(portal_->wait_for([](const Seen& seen) {
    return seen.closed == std::vector<std::string>{seen.request_path};
  }));
}

TEST_F(PortalDialog, AWaitThatEndsWithoutResponseClosesTheDialog) {
  start_portal({Script::Mode::NeverRespond, 0, {}});
  PortalDialogOptions options;
  options.bus_address = bus_->address();
  // Here the call is answered, so the wait for the user is what runs out after 300 ms, and the
  // outcome is Ended where the set-up limit gives Unavailable.
  options.response_timeout = 300ms;
  PortalDialogResult result = show_portal_file_dialog(kMedia, options);
  EXPECT_EQ(result.outcome, PortalOutcome::Ended);
  EXPECT_TRUE(portal_->wait_for([](const Seen& seen) { return seen.closed.size() == 1; }));
}

// The name is released about 100 ms after the request. The call has to end then, with its reason,
// well before the response limit.
TEST_F(PortalDialog, APortalThatGoesAwayEndsTheWait) {
  start_portal({Script::Mode::Vanish, 0, {}});
  auto start = Clock::now();
  PortalDialogResult result = show(kMedia);
  EXPECT_EQ(result.outcome, PortalOutcome::Ended);
  EXPECT_NE(result.message.find("went away"), std::string::npos) << result.message;
  EXPECT_LT(Clock::now() - start, kSetup) << "the portal's going ended the wait, not the time limit";
}

// The native dialog asks the portal first and runs zenity only when no portal answers. A fake
// zenity on PATH records that it ran and answers with one path.
class NativeDialog : public PortalDialog {
 protected:
  void SetUp() override {
    PortalDialog::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before bus_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(folder_ / "bin");
    zenity_log_ = folder_ / "zenity.log";
    fs::path zenity = folder_ / "bin" / "zenity";
    // The script writes its arguments to the log, one per line, and answers with a path followed
    // by the byte with octal code 037. The tests expect the path without that byte.
    std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << zenity_log_.native()
                          << "'\nprintf '/from/zenity.mp4\\037'\n";
    // The stream creates a file that can't be executed; without this the script would not start.
    fs::permissions(zenity, fs::perms::owner_all);
    // Set before any thread of the test starts.
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    env_.set("DISPLAY", ":97");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    // Replaces the whole PATH, so a zenity installed on the machine can't be found. The daemon was
    // already started by then, and the script names its shell by absolute path.
    env_.set("PATH", (folder_ / "bin").native());
  }
  void TearDown() override {
    portal_.reset();  // its thread ends before the environment is put back
    env_.restore();
    PortalDialog::TearDown();
  }
  // The script creates the log as it runs, so the file's existence is the proof.
  bool zenity_ran() const { return fs::exists(zenity_log_); }

  kv::testing::ScopedEnv env_;
  fs::path zenity_log_;
};

// A cancel comes back as a successful outcome with an empty list, which is not the same as an
// error. After both answers the log must still be missing, so neither led on to zenity.
TEST_F(NativeDialog, APortalAnswerIsFinalEvenACancel) {
  start_portal({Script::Mode::Respond, 0, {"file:///tmp/from%20portal.mp4"}});
  EXPECT_EQ(show_native_file_dialog(kMedia), (std::vector<fs::path>{"/tmp/from portal.mp4"}));
  portal_.reset();
  start_portal({Script::Mode::Respond, 1, {}});
  EXPECT_EQ(show_native_file_dialog(kMedia), std::vector<fs::path>{}) << "a cancel";
  EXPECT_FALSE(zenity_ran());
}

// The bus runs but no one owns the portal's name, which is what sends the call on to zenity. The
// first line of the log is the first argument.
TEST_F(NativeDialog, WithoutAPortalZenityIsAsked) {
  EXPECT_EQ(show_native_file_dialog(kMedia), (std::vector<fs::path>{"/from/zenity.mp4"}));
  ASSERT_TRUE(zenity_ran());
  std::ifstream log(zenity_log_);
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first, "--file-selection");
}

// zenity names its window "zenity" unless it is told the dialog's own title.
TEST_F(NativeDialog, ZenitysWindowHasTheDialogsTitle) {
  ASSERT_EQ(show_native_file_dialog(kMedia), (std::vector<fs::path>{"/from/zenity.mp4"}));
  std::ifstream log(zenity_log_);
  std::vector<std::string> arguments;
  // One line is one argument here, as none of those passed contains a newline.
  for (std::string line; std::getline(log, line);) arguments.push_back(line);
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--title=Import media"), arguments.end());
}

// Takes away the bus and zenity, and then the display as well. The second message speaks of the
// display although zenity is still not on PATH, so the missing display takes precedence.
TEST_F(NativeDialog, WithNeitherTheFailureSaysWhy) {
  env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  env_.set("XDG_RUNTIME_DIR", folder_.native());  // holds no bus socket
  env_.set("PATH", (folder_ / "empty").native());
  auto start = Clock::now();
  FileDialogOutcome outcome = show_native_file_dialog(kMedia);
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "no desktop portal answered (there is no session bus), and zenity is not installed");
  env_.set("DISPLAY", std::nullopt);
  outcome = show_native_file_dialog(kMedia);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "no desktop portal answered (there is no session bus), and zenity has no display to show on");
}

// zenity that cannot start or breaks off is a failure with the reason, never a silent cancel.
TEST_F(NativeDialog, AZenityThatFailsSaysSo) {
  // Overwriting keeps the permissions set in SetUp, so the new script can be run as it is. No
  // portal is started in this test, so each call gets to zenity.
  std::ofstream(folder_ / "bin" / "zenity") << "#!/bin/sh\necho 'cannot open display: :97' >&2\nexit 255\n";
  FileDialogOutcome broke = show_native_file_dialog(kMedia);
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error(), "zenity ended with code 255 (cannot open display: :97)");

  // Exit code 1 with no output must give an empty list, where code 255 above gave an error.
  std::ofstream(folder_ / "bin" / "zenity") << "#!/bin/sh\nexit 1\n";
  EXPECT_EQ(show_native_file_dialog(kMedia), std::vector<fs::path>{}) << "exit code 1 is a cancel";

  // One argument longer than the system takes (128 KiB).
  FileDialogSpec save{FileDialogKind::SaveFile, "Kavaleon composition", {"kavaleon"}, std::string(200000, 'n'), ""};
  // The suggested name of 200000 bytes exceeds the limit of 131072 for one argument, so the
  // program can't be started at all. That has to read differently from a zenity that ran and
  // failed.
  FileDialogOutcome too_long = show_native_file_dialog(save);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().starts_with("could not start zenity: ")) << too_long.error();
}

}  // namespace
}  // namespace kv::platform
