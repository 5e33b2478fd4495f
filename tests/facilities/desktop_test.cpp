// The opener against a real private desktop: a recording handler registered
// as the default for https, mailto and folders in private XDG folders, and a
// file manager service on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include "process.h"

#include "shell/glib_ptr.h"

namespace velmaris::shell {
namespace {

namespace fs = std::filesystem;
using test::Child;

// A missing file reads as an empty string, not an error, which lets opened() poll before the
// recorder has created its file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// org.freedesktop.FileManager1 on the given bus, answering from a thread of
// its own; records the URIs of every ShowItems call.
class FakeFileManager {
 public:
  // Returns only after the thread has tried to claim the bus name, so a probe started afterwards
  // cannot call too early. Callers must still check owned().
  explicit FakeFileManager(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::mutex ready_mutex;
    std::unique_lock ready(ready_mutex);
    thread_ = std::thread([this, address] {
      // GDBus dispatches an object's calls to the context that was the thread's default at
      // registration. Without this push, on_call would wait on the global context, which this
      // thread does not run.
      g_main_context_push_thread_default(context_);
      g_autoptr(GError) error = nullptr;
      // Connects by explicit address because the private bus is named only in the probes'
      // environment, not in this process's. The message bus flag performs the Hello handshake that
      // RequestName depends on.
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (connection_ != nullptr) {
        static const char* xml =
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
            "direction='in'/></method>"
            "</interface></node>";
        g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &FakeFileManager::on_call, nullptr, nullptr, {}};
        // Registered before the name is requested, so no caller can find the name while the object
        // is still absent.
        g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // Any reply counts, whatever its code: the bus is private to the test, so no rival for the
        // name is expected.
        owned_ = reply != nullptr;
      }
      {
        // Set even when the connection failed; otherwise the constructor would wait forever
        // instead of letting the test see owned() as false.
        std::lock_guard lock(mutex_);
        started_ = true;
      }
      started_cv_.notify_all();
      // Calls that arrive between the name request and this line queue in the context and are
      // served once the loop runs.
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mutex_);
    // The predicate covers a notification sent before the wait began as well as spurious wakeups.
    started_cv_.wait(lock, [this] { return started_; });
  }
  ~FakeFileManager() {
    // The quit is queued as a source on the loop's own context. Calling g_main_loop_quit directly
    // could come before g_main_loop_run and be lost, leaving join to hang.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the loop, context and connection until it ends, so they are released only
    // after the join.
    thread_.join();
    if (connection_ != nullptr) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Needs no lock: the value is written before started_ is set under the mutex, and the
  // constructor has waited for that.
  bool owned() const { return owned_; }
  // Returns a copy, since on_call may append from the other thread while the test looks at the
  // result.
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    if (g_strcmp0(method, "ShowItems") == 0) {
      g_autofree const gchar** uris = nullptr;
      const gchar* startup_id = nullptr;
      // "^a&s" allocates only the array and borrows the strings from parameters. Hence uris is
      // freed without its elements, and each string is copied into call.
      g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
      std::vector<std::string> call;
      for (auto** u = uris; u != nullptr && *u != nullptr; ++u) call.emplace_back(*u);
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
    }
    // The reply goes out after the call is recorded, so once a caller has its answer, calls()
    // already includes it. A null value stands for an empty result.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  // Guards started_ and calls_, which both threads touch.
  std::mutex mutex_;
  std::condition_variable started_cv_;
  bool started_ = false;
  bool owned_ = false;
  std::vector<std::vector<std::string>> calls_;
};

// Each test gets its own folder, bus and handler. The test process keeps its own environment; only
// the probes started with env_ see the private desktop.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmaris-desktop-XXXXXX";
    // mkdtemp writes the final name into its argument, so tmpl has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"data/applications", "config", "cache", "runtime", "files/folder"}) {
      fs::create_directories(dir_ / sub);
    }
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    // The recording handler: appends each argument it was started with.
    const fs::path recorder = dir_ / "record.sh";
    // The URL is an argument to printf, not its format, so "%20" in a link is recorded unchanged.
    // The temporary stream closes at the end of the statement, before the script is made
    // executable.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened").string()
                            << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(dir_ / "data/applications/recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n";
    std::ofstream(dir_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
           "x-scheme-handler/mailto=recorder.desktop\ninode/directory=recorder.desktop\n";
    // --nofork keeps the daemon as the direct child that bus_ holds, and --print-address=1 sends
    // its address to standard output for the read below.
    bus_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session",
                                                            "--nofork", "--print-address=1"});
    auto address = bus_->read_line();
    ASSERT_TRUE(address && !address->empty());
    address_ = *address;
    // The home and system variables point to the same private folders, so handlers installed on
    // the machine stay out of the lookup.
    env_ = {{"DBUS_SESSION_BUS_ADDRESS", address_},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_DATA_DIRS", (dir_ / "data").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CONFIG_DIRS", (dir_ / "config").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"XDG_CURRENT_DESKTOP", "X-Velmaris-Test"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"GIO_USE_VFS", "local"}};
  }
  void TearDown() override {
    bus_.reset();
    fs::remove_all(dir_);
  }

  std::string probe(const std::string& op, const std::string& arg, const std::string& extra = {}) {
    std::vector<std::string> argv{DESKTOP_PROBE_PATH, op, arg};
    // Added only when given, because the probe's registration operations require exactly three
    // arguments.
    if (!extra.empty()) argv.push_back(extra);
    Child child(argv, env_);
    auto line = child.read_line();
    // The probe exits with 0 even when it prints "error: ...", so another status means wrong usage
    // or a crash, not a refused operation.
    EXPECT_EQ(child.wait(), 0);
    return line.value_or("<no answer>");
  }
  // The recorder runs detached from the opener: wait until it wrote `count` lines.
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    // Up to 600 rounds of 50 ms, about 30 seconds. On timeout the lines found so far are returned,
    // and the caller's comparison reports the shortfall.
    for (int i = 0; i < 600; ++i) {
      lines.clear();
      std::istringstream in(slurp(dir_ / "opened"));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      usleep(50 * 1000);
    }
    return lines;
  }

  fs::path dir_;
  std::unique_ptr<Child> bus_;
  std::string address_;
  std::map<std::string, std::string> env_;
};

TEST_F(DesktopTest, OpenUrlHandsTheExactUrlToTheDefaultHandler) {
  const std::string urls[] = {"https://example.org/a%20b?q=1#f",
                              "mailto:someone@example.org?subject=Hi"};
  for (const auto& url : urls) EXPECT_EQ(probe("open_url", url), "ok") << url;
  EXPECT_EQ(opened(2), (std::vector<std::string>{urls[0], urls[1]}));
}

TEST_F(DesktopTest, OpenUrlWithoutAHandlerIsAReadableError) {
  const std::string answer = probe("open_url", "velmaris-unclaimed:thing");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(answer.rfind("error: cannot open velmaris-unclaimed:thing: ", 0), 0u) << answer;
  // Some reason must follow the prefix; its wording is left open.
  EXPECT_GT(answer.size(), std::string("error: cannot open velmaris-unclaimed:thing: ").size());
}

TEST_F(DesktopTest, RevealAsksTheFileManagerForTheCanonicalFile) {
  FakeFileManager file_manager(address_);
  ASSERT_TRUE(file_manager.owned());
  const fs::path file = dir_ / "files/folder/report 1.pdf";
  std::ofstream(file) << "%PDF";
  fs::create_directory_symlink(dir_ / "files/folder", dir_ / "files/link");
  // The path detours through a symlink and "..", while the expected URI is built from the real
  // path under files/folder, with the space escaped as %20.
  EXPECT_EQ(probe("reveal", (dir_ / "files/link/../link/report 1.pdf").string()), "ok");
  g_autoptr(GFile) gfile = g_file_new_for_path(file.c_str());
  GCharPtr uri(g_file_get_uri(gfile));
  ASSERT_EQ(file_manager.calls().size(), 1u);
  EXPECT_EQ(file_manager.calls()[0], std::vector<std::string>{uri.get()});
  EXPECT_FALSE(fs::exists(dir_ / "opened")) << "the folder must not be opened as well";
}

TEST_F(DesktopTest, RevealWithoutAFileManagerOpensTheContainingFolder) {
  const fs::path file = dir_ / "files/folder/data.csv";
  std::ofstream(file) << "a,b";
  EXPECT_EQ(probe("reveal", file.string()), "ok");
  g_autoptr(GFile) folder = g_file_new_for_path((dir_ / "files/folder").c_str());
  GCharPtr uri(g_file_get_uri(folder));
  const auto lines = opened(1);
  // Stops here on a timeout, since the next check reads lines[0].
  ASSERT_EQ(lines.size(), 1u);
  // The handler gets the folder as a local path or a file URI.
  EXPECT_TRUE(lines[0] == uri.get() || lines[0] == (dir_ / "files/folder").string()) << lines[0];
}

TEST_F(DesktopTest, RevealOfAMissingFileIsAnErrorAndOpensNothing) {
  // With a working file manager present, the error can only come from the missing file, and the
  // empty call list shows it was never asked.
  FakeFileManager file_manager(address_);
  const std::string answer = probe("reveal", (dir_ / "files/folder/missing.txt").string());
  EXPECT_EQ(answer.rfind("error: cannot reveal ", 0), 0u) << answer;
  EXPECT_TRUE(file_manager.calls().empty());
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
}

TEST_F(DesktopTest, SchemeRegistrationFollowsTheDesktopsDefaultHandler) {
  constexpr const char* kId = "app.velmaris.test";
  EXPECT_EQ(probe("is_registered", kId, "velmaris"), "false");
  // Registering needs our installed desktop entry.
  const std::string missing = probe("register", kId, "velmaris");
  EXPECT_EQ(missing.rfind("error: cannot register the scheme \"velmaris\": the desktop entry "
                          "app.velmaris.test.desktop",
                          0),
            0u)
      << missing;

  // The file name is the identifier plus ".desktop", the name the error above asked for. /bin/true
  // keeps the entry valid without starting anything real.
  std::ofstream(dir_ / "data/applications" / (std::string(kId) + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Velmaris\nExec=/bin/true --open-url %U\n"
         "MimeType=x-scheme-handler/velmaris;\n";
  // Another application is the default until we register.
  std::ofstream(dir_ / "config/mimeapps.list", std::ios::app)
      << "x-scheme-handler/velmaris=recorder.desktop\n";
  // Our entry now claims the scheme, yet the answer stays false: the appended line falls under
  // [Default Applications], the only section SetUp wrote, and makes the recorder the default.
  EXPECT_EQ(probe("is_registered", kId, "velmaris"), "false");
  EXPECT_EQ(probe("register", kId, "velmaris"), "ok");
  EXPECT_EQ(probe("is_registered", kId, "velmaris"), "true");
  EXPECT_EQ(probe("unregister", kId, "velmaris"), "ok");
  EXPECT_EQ(probe("is_registered", kId, "velmaris"), "false");
  // Unregistering leaves another application's association alone.
  std::ofstream(dir_ / "config/mimeapps.list", std::ios::trunc)
      << "[Default Applications]\nx-scheme-handler/velmaris=recorder.desktop\n";
  EXPECT_EQ(probe("unregister", kId, "velmaris"), "ok");
  // Looks into the file itself because is_registered would say "false" whether the recorder's line
  // survived or was deleted.
  EXPECT_NE(slurp(dir_ / "config/mimeapps.list").find("x-scheme-handler/velmaris=recorder.desktop"),
            std::string::npos);
}

}  // namespace
}  // namespace velmaris::shell
