/*
 * Shows a file dialog through the desktop portal over D-Bus and blocks the calling thread until it
 * is answered, times out or breaks off. Asynchronous GIO calls are made to look blocking: each is
 * started with a heap-held completion record, then a private main context is run until the record
 * is filled or a limit passes. The dialog's answer is not the method's reply but a later signal,
 * so the handlers are subscribed before the call and collect what arrives in a watch object. Those
 * handlers run on the calling thread, which is why the watch has no lock. Failures up to the
 * method's reply are reported as Unavailable, later ones as Ended.
 */
#include "platform/file_dialog_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sys/stat.h>

#include "platform/result.h"

namespace kv::platform {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// How long a cancelled operation may take to report back before it is abandoned.
constexpr milliseconds kCancelGrace{1000};

// The deleters need no null check, because unique_ptr does not call its deleter for a null
// pointer.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

// For failures before a dialog is known to be open. show_native_file_dialog falls back to zenity
// on this outcome alone, so using it later could show the user a second dialog.
PortalDialogResult unavailable(std::string message) {
  return {PortalOutcome::Unavailable, {}, std::move(message)};
}

std::string error_text(const ErrorPtr& error) {
  return error && error->message ? error->message : "unknown error";
}

// A main context of our own, made the calling thread's default for the lifetime of this object,
// so every GDBus callback of the dialog runs here and nowhere else.
class PrivateContext {
 public:
  // GDBus delivers replies and signals to the context that was the thread's default when the call
  // or subscription was made, so this object must exist before the connection is opened. It must
  // also be destroyed on the same thread, since the push and pop have to match.
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~PrivateContext() {
    // Runs whatever is ready, without waiting, so that late callbacks of abandoned calls get a
    // chance to free their PendingCall. This has to come before the context is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;

  // Dispatches events until `done` holds or `timeout` passes (none: no bound). Returns `done()`.
  bool run_until(const std::function<bool()>& done, std::optional<milliseconds> timeout) {
    bool timed_out = false;
    GSource* timer = nullptr;
    if (timeout) {
      // A negative timeout is raised to 0; cast to the unsigned type as it stands, it would become
      // a very long wait.
      timer = g_timeout_source_new(static_cast<guint>(std::max<milliseconds::rep>(timeout->count(), 0)));
      g_source_set_callback(
          timer,
          [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
          },
          &timed_out, nullptr);
      g_source_attach(timer, context_);
    }
    while (!done() && !timed_out) g_main_context_iteration(context_, TRUE);
    if (timer) {
      // Detaches the timer even when it has not fired. Otherwise it could fire in a later run and
      // write to `timed_out` after this stack frame has ended. The unref then drops our own
      // reference.
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    // Asked again rather than derived from `timed_out`, so work that finished in the same pass as
    // the timer still counts as done.
    return done();
  }

 private:
  GMainContext* context_;
};

// The completion of one asynchronous GIO call. It lives on the heap: when the wait for it is
// abandoned, the late callback frees it instead of writing into a finished stack frame.
struct PendingCall {
  // Non-null means the call has reported back, whether with success or with an error; the finish
  // function tells which.
  GAsyncResult* result = nullptr;
  // Once set, the callback owns this object and deletes it; until then wait_for does.
  bool abandoned = false;

  static void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PendingCall*>(data);
    if (call->abandoned) {
      delete call;
      return;
    }
    // GIO's own reference is only good during the callback, so one is taken for the waiter, who
    // must release it.
    call->result = G_ASYNC_RESULT(g_object_ref(result));
  }
};

// Waits for `call` within `timeout`; on timeout cancels it and gives it a short grace. Returns the
// result (owned by the caller) or none; a call that never reports back is abandoned to its callback.
GAsyncResult* wait_for(PrivateContext& context, PendingCall* call, GCancellable* cancellable, milliseconds timeout) {
  auto finished = [call] { return call->result != nullptr; };
  if (!context.run_until(finished, timeout)) {
    // Cancelling makes GIO report back through the same callback, usually with a cancellation
    // error. A result obtained during the grace period is therefore not necessarily a success, and
    // callers still have to run the finish function on it.
    g_cancellable_cancel(cancellable);
    context.run_until(finished, kCancelGrace);
  }
  if (!call->result) {
    // From here on `call` belongs to the callback and must not be touched. Deleting it here would
    // leave the callback with a dangling pointer.
    call->abandoned = true;
    return nullptr;
  }
  GAsyncResult* result = call->result;
  delete call;
  return result;
}

Result<ConnectionPtr> connect_bus(PrivateContext& context, const std::string& address, milliseconds timeout) {
  GCancellable* cancellable = g_cancellable_new();
  auto* call = new PendingCall;
  // The message bus flag makes GDBus register with the bus, which assigns the unique name that
  // run_dialog later needs to predict the request path.
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &PendingCall::on_ready, call);
  GAsyncResult* result = wait_for(context, call, cancellable, timeout);
  g_object_unref(cancellable);
  if (!result) return fail("the session bus did not answer within " + std::to_string(timeout.count()) + " ms");
  GError* raw_error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &raw_error);
  g_object_unref(result);
  ErrorPtr error(raw_error);
  if (!connection) return fail("cannot connect to the session bus: " + error_text(error));
  // With exit-on-close set, GDBus would end the whole process when the bus goes away; here
  // DialogWatch::on_closed reports it instead.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return ConnectionPtr(connection);
}

// One method call with its reply, bounded by `timeout` (GDBus times the call out itself; the
// outer wait only guards against a callback that never comes).
Result<VariantPtr> call_method(PrivateContext& context, GDBusConnection* connection, const char* destination,
                               const char* path, const char* interface, const char* method, GVariant* parameters,
                               const GVariantType* reply_type, milliseconds timeout) {
  GCancellable* cancellable = g_cancellable_new();
  auto* call = new PendingCall;
  // Takes over the floating reference of `parameters`, so callers pass a freshly built value and
  // do not free it. A reply that does not match `reply_type` comes back as an error, which lets
  // callers unpack a successful reply without checking its type.
  g_dbus_connection_call(connection, destination, path, interface, method, parameters, reply_type,
                         G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), cancellable,
                         &PendingCall::on_ready, call);
  // The extra grace lets GDBus's own timeout fire first and give its more precise error. With a
  // timeout of 5000 ms, GDBus gives up at 5000 and this wait would cancel only at 6000.
  GAsyncResult* result = wait_for(context, call, cancellable, timeout + kCancelGrace);
  g_object_unref(cancellable);
  if (!result) return fail(std::string(method) + " did not answer");
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(connection, result, &raw_error);
  g_object_unref(result);
  ErrorPtr error(raw_error);
  if (!reply) return fail(std::string(method) + " failed: " + error_text(error));
  return VariantPtr(reply);
}

// The session bus as the environment names it. Unlike GIO's own lookup this never starts a bus.
std::optional<std::string> session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty variable counts as unset, and the lookup moves on to the runtime folder.
  if (address && *address) return std::string(address);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  // Without this check a missing or ordinary file would be tried as a bus; this way the caller
  // learns at once that there is no session bus.
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  // Characters such as a comma are syntax in a D-Bus address, so a raw path containing one would
  // be split in the wrong place.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

// A handle token the portal accepts ([A-Za-z0-9_]) and that no earlier request of ours used.
std::string new_handle_token() {
  std::random_device random;
  std::uniform_int_distribution<unsigned long long> pick;
  // Room for sixteen hex digits, which hold a 64-bit value, and the terminating zero.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", pick(random));
  return std::string("kavaleon_") + digits;
}

// Builds the argument tuple for OpenFile and SaveFile as a floating value that the method call
// consumes. The nested builders are consumed in turn when they are ended or added, so none is
// cleared here. A filter named "Media" with extensions mp4 and mkv becomes one entry: ("Media",
// [(0, "*.mp4"), (0, "*.mkv")]). A name without extensions, or extensions without a name, adds no
// filter.
GVariant* dialog_parameters(const FileDialogSpec& spec, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (spec.kind == FileDialogKind::PickFiles) g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
  if (spec.kind == FileDialogKind::PickFolder) g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  if (!spec.filter_name.empty() && !spec.extensions.empty()) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (const std::string& extension : spec.extensions) {
      g_variant_builder_add(&patterns, "(us)", 0u, ("*." + extension).c_str());  // 0: a glob pattern
    }
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    g_variant_builder_add(&filters, "(s@a(us))", spec.filter_name.c_str(), g_variant_builder_end(&patterns));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
  }
  if (spec.kind == FileDialogKind::SaveFile && !spec.suggested_name.empty()) {
    g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(spec.suggested_name.c_str()));
  }
  // No parent window handle: the dialog stands on its own.
  return g_variant_new("(ssa{sv})", "", spec.title.c_str(), &options);
}

// What the signal handlers see while the dialog is open. Touched only on the dialog's thread.
struct DialogWatch {
  struct Response {
    std::string path;
    guint32 code = 2;
    VariantPtr results;
  };
  // The portal's unique bus name, not its well-known one, so a portal that restarts counts as a
  // different owner.
  std::string portal_owner;
  std::vector<Response> responses;  // every Response of the portal to us, before and after the reply
  bool portal_gone = false;
  bool connection_closed = false;

  // The pointer refers into the vector and is valid only until the next response is stored, so use
  // it before running the context again.
  const Response* response_for(const std::string& handle) const {
    for (const Response& response : responses) {
      if (response.path == handle) return &response;
    }
    return nullptr;
  }

  // Stores responses for any request path, because the real handle is known only once the method
  // has replied and the signal may come first; response_for picks ours out later.
  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    // g_variant_get needs a matching format, so a signal of another shape is dropped before it is
    // unpacked.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    auto* watch = static_cast<DialogWatch*>(data);
    if (watch->responses.size() >= 64) return;  // ours is among the first; ignore a flood
    guint32 code = 2;
    GVariant* results = nullptr;
    // The "@" hands back a new reference to the results, which the VariantPtr in the stored
    // response then owns.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    watch->responses.push_back({path, code, VariantPtr(results)});
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    auto* watch = static_cast<DialogWatch*>(data);
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
    // The new owner is empty when the name was given up. With ":1.5" as the owner, both "" and
    // ":1.9" mean that the process showing our dialog no longer holds the name. The flag is not
    // cleared if the name returns, since the old request does not come back with it.
    if (watch->portal_owner != new_owner) watch->portal_gone = true;
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    static_cast<DialogWatch*>(data)->connection_closed = true;
  }
};

// Subscriptions of one dialog, removed before the watch they point at goes away.
class Subscriptions {
 public:
  Subscriptions(GDBusConnection* connection, DialogWatch& watch) : connection_(connection) {
    // Filters on the portal's unique name as sender but leaves the object path open, because the
    // portal may pick a path other than the predicted one.
    response_ = g_dbus_connection_signal_subscribe(connection, watch.portal_owner.c_str(), kRequest, "Response",
                                                   nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   &DialogWatch::on_response, &watch, nullptr);
    owner_ = g_dbus_connection_signal_subscribe(connection, kBusName, kBusName, "NameOwnerChanged", kBusPath,
                                                kPortalName, G_DBUS_SIGNAL_FLAGS_NONE,
                                                &DialogWatch::on_owner_changed, &watch, nullptr);
    closed_ = g_signal_connect(connection, "closed", G_CALLBACK(&DialogWatch::on_closed), &watch);
  }
  ~Subscriptions() {
    g_dbus_connection_signal_unsubscribe(connection_, response_);
    g_dbus_connection_signal_unsubscribe(connection_, owner_);
    g_signal_handler_disconnect(connection_, closed_);
  }
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

 private:
  // Not owned; show_portal_file_dialog holds the reference until after run_dialog has returned.
  GDBusConnection* connection_;
  guint response_ = 0;
  guint owner_ = 0;
  gulong closed_ = 0;
};

// Asks the portal to close a request's dialog, without waiting for its answer, and flushes the
// message out within a short bound.
void close_request(PrivateContext& context, GDBusConnection* connection, const std::string& owner,
                   const std::string& handle) {
  // With no callback given, GDBus expects no reply, and an error such as an unknown request path
  // goes unnoticed.
  g_dbus_connection_call(connection, owner.c_str(), handle.c_str(), kRequest, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  GCancellable* cancellable = g_cancellable_new();
  auto* call = new PendingCall;
  // The call above only queues the message. The connection is closed soon afterwards, so without
  // the flush the request might never leave the process.
  g_dbus_connection_flush(connection, cancellable, &PendingCall::on_ready, call);
  if (GAsyncResult* result = wait_for(context, call, cancellable, kCancelGrace)) g_object_unref(result);
  g_object_unref(cancellable);
}

// Maps the response code: 0 is a choice, 1 a cancel, and anything else an end without an answer. A
// choice without a "uris" entry yields Chosen with no paths, and URIs that are not local files are
// counted in the message instead of failing the whole choice.
PortalDialogResult outcome_of(const DialogWatch::Response& response) {
  if (response.code == 1) return {PortalOutcome::Cancelled, {}, {}};
  if (response.code != 0) {
    return {PortalOutcome::Ended, {}, "the desktop portal ended the dialog (" + std::to_string(response.code) + ")"};
  }
  PortalDialogResult result{PortalOutcome::Chosen, {}, {}};
  VariantPtr uris(g_variant_lookup_value(response.results.get(), "uris", G_VARIANT_TYPE_STRING_ARRAY));
  if (!uris) return result;
  gsize count = 0;
  const gchar** list = g_variant_get_strv(uris.get(), &count);
  std::size_t dropped = 0;
  for (gsize i = 0; i < count; ++i) {
    if (auto path = path_from_file_uri(list[i])) {
      result.paths.push_back(std::move(*path));
    } else {
      ++dropped;
    }
  }
  // Only the array was allocated; the strings belong to `uris`, so g_strfreev would be wrong here.
  g_free(list);
  if (dropped > 0) result.message = std::to_string(dropped) + " chosen item(s) are not local files and were left out";
  return result;
}

PortalDialogResult run_dialog(PrivateContext& context, GDBusConnection* connection, const FileDialogSpec& spec,
                              const PortalDialogOptions& options) {
  // `setup_timeout` bounds each call on its own, so a setup that has to start the portal can take
  // several times that long.
  auto find_owner = [&] {
    return call_method(context, connection, kBusName, kBusPath, kBusName, "GetNameOwner",
                       g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"), options.setup_timeout);
  };
  auto owner_reply = find_owner();
  if (!owner_reply) {
    // Desktops start the portal on demand: ask the bus to start it, then look again.
    auto started = call_method(context, connection, kBusName, kBusPath, kBusName, "StartServiceByName",
                               g_variant_new("(su)", kPortalName, 0u), G_VARIANT_TYPE("(u)"), options.setup_timeout);
    if (!started) return unavailable("no desktop portal on the session bus: " + started.error());
    owner_reply = find_owner();
    if (!owner_reply) return unavailable("no desktop portal on the session bus: " + owner_reply.error());
  }

  DialogWatch watch;
  const gchar* owner = nullptr;
  g_variant_get(owner_reply->get(), "(&s)", &owner);
  // Copied, because `owner` points into the reply.
  watch.portal_owner = owner;
  // Listening starts before the call, so a dialog that closes at once is not missed.
  Subscriptions subscriptions(connection, watch);

  const std::string token = new_handle_token();
  // Needed when the call below times out: the reply that would name the real path never came, so
  // this is the only handle there is to close.
  const std::string predicted = portal_request_path(g_dbus_connection_get_unique_name(connection), token);
  const char* method = spec.kind == FileDialogKind::SaveFile ? "SaveFile" : "OpenFile";
  // Addressed to the unique name, so the process that opens the dialog is the one whose signals
  // are subscribed.
  auto reply = call_method(context, connection, watch.portal_owner.c_str(), kPortalPath, kFileChooser, method,
                           dialog_parameters(spec, token), G_VARIANT_TYPE("(o)"), options.setup_timeout);
  if (!reply) {
    // A call that timed out may still open its dialog later; ask for it to be closed.
    close_request(context, connection, watch.portal_owner, predicted);
    return unavailable("the desktop portal's file chooser did not answer: " + reply.error());
  }
  const gchar* handle_path = nullptr;
  g_variant_get(reply->get(), "(&o)", &handle_path);
  const std::string handle = handle_path;  // older portals ignore the token and pick their own path

  // Checked before the first wait as well, so a response that arrived while the method call was
  // still running ends the wait at once.
  auto ended = [&] { return watch.response_for(handle) || watch.portal_gone || watch.connection_closed; };
  if (!context.run_until(ended, options.response_timeout)) {
    close_request(context, connection, watch.portal_owner, handle);
    return {PortalOutcome::Ended, {}, "the dialog got no answer in time and was closed"};
  }
  // Looked up before the two failure flags, so an answer that arrived just before the portal or
  // the bus went away still counts.
  if (const DialogWatch::Response* response = watch.response_for(handle)) return outcome_of(*response);
  if (watch.connection_closed) return {PortalOutcome::Ended, {}, "the session bus closed while the dialog was open"};
  return {PortalOutcome::Ended, {}, "the desktop portal went away while the dialog was open"};
}

// Folds ASCII letters only and ignores the locale, which suits URI schemes and host names.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || !equals_ignoring_case(uri.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  // Raw, these begin a query or a fragment; in a file name they arrive escaped, as %3F and %23.
  if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;  // never raw in a URI
    if (c != '%') {
      path.push_back(static_cast<char>(c));
      continue;
    }
    // Both digits must lie inside the text: in "/a%4" the percent sign is at 2 and the size is 4,
    // so 4 >= 4 refuses it, while "/a%41" has size 5 and passes.
    if (i + 2 >= encoded.size()) return std::nullopt;  // a cut-off escape
    int high = g_ascii_xdigit_value(encoded[i + 1]);
    int low = g_ascii_xdigit_value(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // %C3 gives 12 * 16 + 3 = 195. Bytes are kept as they are, so a UTF-8 name written as several
    // escapes comes out whole.
    char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0' || byte == '/') return std::nullopt;  // no name holds these
    path.push_back(byte);
    // Skips the two digits; the loop's own step moves past the percent sign.
    i += 2;
  }
  return fs::path(path);
}

// Predicts the object path of a request: the name ":1.42" with token "t1" gives
// "/org/freedesktop/portal/desktop/request/1_42/t1". The colon and dots have to go because object
// paths do not allow them.
std::string portal_request_path(std::string_view unique_name, std::string_view token) {
  std::string sender(unique_name);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

PortalDialogResult show_portal_file_dialog(const FileDialogSpec& spec, const PortalDialogOptions& options) {
  std::string address = options.bus_address;
  // An address given in the options wins over the environment.
  if (address.empty()) {
    auto session = session_bus_address();
    if (!session) return unavailable("there is no session bus");
    address = *session;
  }
  // Declared before the connection, so the connection is released first and the context's
  // destructor can still run callbacks left over from it.
  PrivateContext context;
  auto connection = connect_bus(context, address, options.setup_timeout);
  if (!connection) return unavailable(connection.error());
  PortalDialogResult result = run_dialog(context, connection->get(), spec, options);
  // Starts the close without waiting for it. `result` holds copies only, so nothing in it depends
  // on the connection.
  g_dbus_connection_close(connection->get(), nullptr, nullptr, nullptr);
  return result;
}

}  // namespace kv::platform
