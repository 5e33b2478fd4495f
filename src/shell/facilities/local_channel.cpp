#include "shell/facilities/local_channel.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "shell/glib_ptr.h"

namespace velmaris::shell::facilities {

namespace {

// The one message: the launch as a GVariant of this type, after its length
// (4 bytes, big-endian).
constexpr const char* kLaunchType = "(asss)";  // arguments, working folder, token
constexpr std::uint8_t kTaken = 0;

std::string folder_of(const std::string& socket_path) {
  return std::filesystem::path(socket_path).parent_path().string();
}

// The folder holds the socket only if the user alone may enter it.
Result<void> check_private(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return make_error("cannot use " + folder + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return make_error(folder + " is not a private folder of this user");
  return {};
}

Result<void> make_private(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot make " + folder + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
    ::chmod(folder.c_str(), 0700);
  return check_private(folder);
}

bool same_user(GSocket* socket) {
  g_autoptr(GCredentials) credentials = g_socket_get_credentials(socket, nullptr);
  if (credentials == nullptr) return false;
  g_autoptr(GError) error = nullptr;
  const uid_t uid = g_credentials_get_unix_user(credentials, &error);
  return error == nullptr && uid == ::getuid();
}

}  // namespace

struct LocalChannel::Impl {
  // Shared with the connections being read, which may outlive the channel
  // by a callback.
  struct State {
    LaunchHandler on_launch;
    std::size_t open = 0;
    bool closed = false;
  };
  struct Connection {
    std::shared_ptr<State> state;
    GObjectPtr<GSocketConnection> connection;
    GObjectPtr<GCancellable> cancellable;
    guint timeout = 0;
    std::uint8_t header[4] = {};
    std::vector<char> body;
  };

  GObjectPtr<GSocketService> service;
  std::string path;
  std::shared_ptr<State> state = std::make_shared<State>();
  std::set<Connection*> connections;  // for cancelling them at the end

  ~Impl() {
    state->closed = true;
    for (Connection* c : connections) g_cancellable_cancel(c->cancellable.get());
    if (service) {
      g_socket_service_stop(service.get());
      g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
    }
    if (!path.empty()) ::unlink(path.c_str());
  }

  void finish(Connection* c) {
    if (c->timeout != 0) g_source_remove(c->timeout);
    if (!c->state->closed) connections.erase(c);
    --c->state->open;
    delete c;
  }

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->state->open >= kMaxConnections ||
        !same_user(g_socket_connection_get_socket(connection))) {
      return TRUE;  // dropped: the service lets go of it
    }
    auto* c = new Connection{self->state, retain(connection),
                             GObjectPtr<GCancellable>(g_cancellable_new())};
    ++self->state->open;
    self->connections.insert(c);
    c->timeout = g_timeout_add_seconds(
        static_cast<guint>(kReadLimit.count()),
        [](gpointer p) -> gboolean {
          auto* conn = static_cast<Connection*>(p);
          conn->timeout = 0;
          g_cancellable_cancel(conn->cancellable.get());
          return G_SOURCE_REMOVE;
        },
        c);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    // The callbacks find their connection again through the stream.
    g_object_set_data(G_OBJECT(in), "velmaris-connection", c);
    g_input_stream_read_all_async(in, c->header, sizeof c->header, G_PRIORITY_DEFAULT,
                                  c->cancellable.get(), on_header, self);
    return TRUE;
  }

  static Connection* connection_of(GObject* stream) {
    return static_cast<Connection*>(g_object_get_data(stream, "velmaris-connection"));
  }

  // The connection whose read of `size(connection)` bytes has ended, when it
  // read them all; otherwise the connection is let go and null returned.
  template <class Size>
  static Connection* read_whole(GObject* source, GAsyncResult* result, gpointer data, Size size) {
    Connection* c = connection_of(source);
    gsize read = 0;
    const bool ok = g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, nullptr);
    if (c->state->closed) {
      delete_closed(c);
      return nullptr;
    }
    if (!ok || read != size(*c)) {
      static_cast<Impl*>(data)->finish(c);
      return nullptr;
    }
    return c;
  }

  static void on_header(GObject* source, GAsyncResult* result, gpointer data) {
    Connection* c =
        read_whole(source, result, data, [](const Connection& conn) { return sizeof conn.header; });
    if (c == nullptr) return;
    const std::size_t length = (std::size_t{c->header[0]} << 24) |
                               (std::size_t{c->header[1]} << 16) |
                               (std::size_t{c->header[2]} << 8) | std::size_t{c->header[3]};
    if (length == 0 || length > kMaxMessageBytes) {
      static_cast<Impl*>(data)->finish(c);
      return;
    }
    c->body.resize(length);
    g_input_stream_read_all_async(G_INPUT_STREAM(source), c->body.data(), c->body.size(),
                                  G_PRIORITY_DEFAULT, c->cancellable.get(), on_body, data);
  }

  static void on_body(GObject* source, GAsyncResult* result, gpointer data) {
    Connection* c =
        read_whole(source, result, data, [](const Connection& conn) { return conn.body.size(); });
    if (c == nullptr) return;
    auto* self = static_cast<Impl*>(data);
    if (c->timeout != 0) {
      g_source_remove(c->timeout);
      c->timeout = 0;
    }
    LaterLaunch launch;
    {
      GBytesPtr bytes(g_bytes_new(c->body.data(), c->body.size()));
      g_autoptr(GVariant) message = g_variant_ref_sink(
          g_variant_new_from_bytes(G_VARIANT_TYPE(kLaunchType), bytes.get(), FALSE));
      g_auto(GStrv) args = nullptr;
      const gchar* cwd = nullptr;
      const gchar* token = nullptr;
      g_variant_get(message, "(^as&s&s)", &args, &cwd, &token);
      for (gchar** a = args; a != nullptr && *a != nullptr; ++a) launch.args.emplace_back(*a);
      launch.cwd = cwd != nullptr ? cwd : "";
      launch.activation_token = token != nullptr ? token : "";
    }
    c->body = {};
    if (c->state->on_launch) c->state->on_launch(std::move(launch));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->connection.get()));
    g_object_set_data(G_OBJECT(out), "velmaris-connection", c);
    g_output_stream_write_all_async(out, &kTaken, 1, G_PRIORITY_DEFAULT, c->cancellable.get(),
                                    on_answered, self);
  }

  static void on_answered(GObject* source, GAsyncResult* result, gpointer data) {
    Connection* c = connection_of(source);
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    if (c->state->closed) {
      delete_closed(c);
      return;
    }
    static_cast<Impl*>(data)->finish(c);
  }

  // A connection whose channel has gone: nothing to tell.
  static void delete_closed(Connection* c) {
    if (c->timeout != 0) g_source_remove(c->timeout);
    --c->state->open;
    delete c;
  }
};

LocalChannel::LocalChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalChannel::~LocalChannel() = default;

Result<std::unique_ptr<LocalChannel>> LocalChannel::listen(const std::string& socket_path,
                                                           LaunchHandler on_launch) {
  if (auto folder = make_private(folder_of(socket_path)); !folder) return folder.failure();
  auto impl = std::make_unique<Impl>();
  impl->state->on_launch = std::move(on_launch);
  impl->service.reset(g_socket_service_new());
  // The caller holds the instance lock: a socket left here is a dead
  // instance's.
  ::unlink(socket_path.c_str());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
  g_autoptr(GError) error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(impl->service.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                     nullptr, &error)) {
    return make_error("cannot listen at " + socket_path + ": " + error_text(error));
  }
  impl->path = socket_path;
  ::chmod(socket_path.c_str(), 0600);
  g_signal_connect(impl->service.get(), "incoming", G_CALLBACK(&Impl::on_incoming), impl.get());
  g_socket_service_start(impl->service.get());
  return std::unique_ptr<LocalChannel>(new LocalChannel(std::move(impl)));
}

Result<void> LocalChannel::hand_over(const std::string& socket_path, const LaterLaunch& launch,
                                     std::chrono::milliseconds limit) {
  if (auto folder = check_private(folder_of(socket_path)); !folder) return folder;
  std::vector<const char*> args;
  for (const std::string& a : launch.args) args.push_back(a.c_str());
  args.push_back(nullptr);
  g_autoptr(GVariant) message = g_variant_ref_sink(
      g_variant_new("(^asss)", args.data(), launch.cwd.c_str(), launch.activation_token.c_str()));
  const std::size_t size = g_variant_get_size(message);
  if (size > kMaxMessageBytes) return make_error("the launch is too long to hand over");
  std::vector<char> frame(4 + size);
  frame[0] = static_cast<char>((size >> 24) & 0xff);
  frame[1] = static_cast<char>((size >> 16) & 0xff);
  frame[2] = static_cast<char>((size >> 8) & 0xff);
  frame[3] = static_cast<char>(size & 0xff);
  g_variant_store(message, frame.data() + 4);

  GObjectPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_family(client.get(), G_SOCKET_FAMILY_UNIX);
  g_socket_client_set_timeout(client.get(),
                              static_cast<guint>(std::max<long long>(
                                  1, static_cast<long long>(std::ceil(limit.count() / 1000.0)))));
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
  g_autoptr(GError) error = nullptr;
  GObjectPtr<GSocketConnection> connection(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &error));
  if (!connection) return make_error("cannot reach it: " + error_text(error));
  if (!same_user(g_socket_connection_get_socket(connection.get())))
    return make_error("it runs as another user");
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  if (!g_output_stream_write_all(out, frame.data(), frame.size(), nullptr, nullptr, &error))
    return make_error("cannot hand the launch over: " + error_text(error));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  std::uint8_t answer = 0xff;
  gsize read = 0;
  if (!g_input_stream_read_all(in, &answer, 1, &read, nullptr, &error) || read != 1 ||
      answer != kTaken) {
    return make_error("it did not take the launch" +
                      (error != nullptr ? ": " + error_text(error) : std::string()));
  }
  return {};
}

}  // namespace velmaris::shell::facilities
