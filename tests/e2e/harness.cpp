#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace velmaris::e2e {
namespace {

using namespace std::chrono_literals;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string tail(const std::string& text, size_t max = 4000) {
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

// Complete lines only: a writer may be half-way through the last one.
std::vector<Json> read_jsonl(const fs::path& file) {
  std::vector<Json> out;
  std::string text = read_file(file);
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    auto value = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                             text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!value.is_discarded()) out.push_back(std::move(value));
    start = end + 1;
  }
  return out;
}

std::string str_field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double num_field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

std::string sanitize(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return name;
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw HarnessError("cannot write " + file.string());
}

int x_error_handler(Display*, XErrorEvent*) { return 0; }  // windows may vanish under us

}  // namespace

// ---------------------------------------------------------------------------

const std::vector<std::string>& mapped_hosts() {
  static const std::vector<std::string> hosts = {"app.velmaris.example", "sub.app.velmaris.example",
                                                 "accounts.google.com",  "google.com",
                                                 "www.google.com",       "gstatic.com",
                                                 "www.gstatic.com",      "googleapis.com",
                                                 "apis.googleapis.com",  "firebaseapp.com",
                                                 "demo.firebaseapp.com", "paypal.com",
                                                 "www.paypal.com",       "example.org",
                                                 "www.example.org",      "evil-google.com"};
  return hosts;
}

DisplayServer display_server() {
  static const DisplayServer server = env_or("VELMARIS_E2E_SERVER", "x11") == "wayland"
                                          ? DisplayServer::Wayland
                                          : DisplayServer::X11;
  return server;
}

namespace {

[[noreturn]] void skip_test(const std::string& message) {  // What GTEST_SKIP records; GoogleTest
                                                           // takes an AssertionException as a
  // result already reported, so the test ends here as skipped, its
  // destructors run, and no failure is added.
  ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                    message.c_str()) = ::testing::Message();
  throw ::testing::AssertionException(::testing::TestPartResult(
      ::testing::TestPartResult::kSkip, __FILE__, __LINE__, message.c_str()));
}

}  // namespace

void require_x11(std::string_view what) {
  if (on_wayland()) skip_test("needs X11 (" + std::string(what) + "): skipped on the Wayland lane");
}

void require_wayland(std::string_view what) {
  if (!on_wayland())
    skip_test("needs Wayland (" + std::string(what) + "): skipped on the X11 lane");
}

Privacy privacy_under(const std::vector<fs::path>& folders) {
  Privacy found;
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_symlink()) continue;
      ++found.entries;
      const fs::perms others = fs::perms::group_all | fs::perms::others_all;
      if ((entry.status().permissions() & others) != fs::perms::none)
        found.open_to_others.push_back(entry.path());
    }
  }
  return found;
}

void wait_until(const std::function<bool()>& done, std::string_view what,
                std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = 10ms;
  while (true) {
    if (done()) return;
    if (std::chrono::steady_clock::now() >= deadline)
      throw HarnessError("timed out waiting for " + std::string(what));
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 100ms);
  }
}

std::string Report::kind() const { return str_field(body, "kind"); }
std::string Report::page() const { return str_field(body, "page"); }

std::string ExitStatus::describe() const {
  if (exited) return "exit status " + std::to_string(code);
  if (signal)
    return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) +
           ")";
  return "ended (status unknown)";
}

// ---------------------------------------------------------------------------
// Process

Process::Process(pid_t pid, std::string name, fs::path out, fs::path err)
    : pid_(pid), name_(std::move(name)), out_(std::move(out)), err_(std::move(err)) {}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      name_(std::move(other.name_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(std::move(other.status_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) terminate();
    pid_ = std::exchange(other.pid_, -1);
    name_ = std::move(other.name_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    status_ = std::move(other.status_);
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0 && !status_) terminate();
}

std::optional<ExitStatus> Process::status() {
  if (!status_ && pid_ > 0) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_)
      status_ = decode(st);
    else if (r < 0)
      status_ = ExitStatus{};  // not our child any more
  }
  return status_;
}

bool Process::running() { return !status().has_value(); }

ExitStatus Process::wait(std::chrono::milliseconds timeout) {
  try {
    wait_until([&] { return status().has_value(); }, name_ + " to end", timeout);
  } catch (const HarnessError& e) {
    throw HarnessError(std::string(e.what()) + "\n" + name_ + " stderr:\n" + tail(err()));
  }
  return *status_;
}

ExitStatus Process::terminate() {
  if (status()) return *status_;
  ::kill(-pid_, SIGTERM);  // its process group (it leads one)
  ::kill(pid_, SIGTERM);
  try {
    wait_until([&] { return status().has_value(); }, name_ + " to stop", 5s);
  } catch (const HarnessError&) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_)
      status_ = decode(st);
    else
      status_ = ExitStatus{};
  }
  return *status_;
}

std::string Process::out() const { return read_file(out_); }
std::string Process::err() const { return read_file(err_); }

// ---------------------------------------------------------------------------
// Harness

struct Harness::Impl {
  fs::path work, home, runtime, service_state, wayland_socket;
  std::string display, bus;
  std::deque<Process> launches;  // the app, in launch order
  std::deque<Process> children;  // everything else we started
  std::unique_ptr<Process> devserver, dbus, window_manager;
  std::deque<Process> desktop;  // stand-ins for a Wayland desktop's parts
  Display* x = nullptr;
  int serial = 0;

  ~Impl() {
    // The app first (it talks to the bus and the service), then the rest.
    for (auto it = launches.rbegin(); it != launches.rend(); ++it) it->terminate();
    for (auto it = children.rbegin(); it != children.rend(); ++it) it->terminate();
    if (window_manager) window_manager->terminate();
    for (auto it = desktop.rbegin(); it != desktop.rend(); ++it) it->terminate();
    if (devserver) devserver->terminate();
    if (dbus) dbus->terminate();
    if (x) XCloseDisplay(x);
  }

  Process start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const fs::path& cwd, const std::string& label) {
    if (argv.empty()) throw HarnessError("empty command");
    // X clients have no display on the Wayland lane.
    const std::string program = fs::path(argv[0]).filename().string();
    for (const char* x_tool : {"xdotool", "xprop", "xwininfo", "import", "openbox", "xdpyinfo"})
      if (program == x_tool) require_x11(program);
    std::string tag =
        std::to_string(++serial) + "-" + sanitize(fs::path(argv[0]).filename().string());
    fs::path out = work / "logs" / (tag + ".out");
    fs::path err = work / "logs" / (tag + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw HarnessError("cannot start " + argv[0] + ": " + std::strerror(rc));
    return Process(pid, label.empty() ? argv[0] : label, out, err);
  }

  Display* xd() {
    require_x11("the X display");
    if (!x) {
      x = XOpenDisplay(display.c_str());
      if (!x) throw HarnessError("cannot open X display " + display);
      XSetErrorHandler(x_error_handler);
    }
    return x;
  }

  Atom atom(std::string_view name) { return XInternAtom(xd(), std::string(name).c_str(), False); }

  // Property bytes and type; nullopt when absent.
  std::optional<std::pair<Atom, std::vector<unsigned char>>> property(Window w, Atom prop,
                                                                      int* format_out = nullptr) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XSync(xd(), False);
    if (XGetWindowProperty(xd(), w, prop, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        type == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    std::vector<unsigned char> bytes(data, data + count * unit);
    XFree(data);
    if (format_out) *format_out = format;
    return std::make_pair(type, std::move(bytes));
  }

  std::optional<std::string> text(Window w, std::string_view name) {
    int format = 0;
    auto p = property(w, atom(name), &format);
    if (!p || format != 8) return std::nullopt;
    return std::string(p->second.begin(), p->second.end());
  }

  std::string window_title(Window w) {
    if (auto t = text(w, "_NET_WM_NAME")) return *t;
    if (auto t = text(w, "WM_NAME")) return *t;
    return {};
  }

  void collect(Window w, std::string_view title, std::vector<WindowId>& out, int depth) {
    if (depth > 0 && window_title(w) == title) out.push_back(w);
    if (depth >= 3) return;
    Window root_ret = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(xd(), w, &root_ret, &parent, &kids, &n)) return;
    std::vector<Window> list(kids, kids + n);
    if (kids) XFree(kids);
    for (Window k : list) collect(k, title, out, depth + 1);
  }

  void client_message(Window target, Window about, std::string_view type, std::array<long, 5> data,
                      long mask) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = atom(type);
    ev.xclient.format = 32;
    for (size_t i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[i];
    XSendEvent(xd(), target, False, mask, &ev);
    XFlush(xd());
  }

  bool app_ended(std::string& why) {
    if (launches.empty()) return false;
    Process& app = launches.front();
    if (auto s = app.status()) {
      why = "the app ended (" + s->describe() + ") while waiting; its stderr:\n" + tail(app.err());
      return true;
    }
    return false;
  }

  // wait_until that also gives up early when the first launch has ended.
  void wait_app(const std::function<bool()>& done, const std::string& what,
                std::chrono::milliseconds timeout) {
    std::string why;
    try {
      wait_until([&] { return done() || app_ended(why); }, what, timeout);
    } catch (const HarnessError& e) {
      std::string msg = e.what();
      if (!launches.empty()) msg += "\napp stderr:\n" + tail(launches.front().err());
      throw HarnessError(msg);
    }
    if (!why.empty() && !done()) throw HarnessError(why + "\n(waiting for " + what + ")");
  }
};

Harness::Harness() : impl_(std::make_unique<Impl>()) {
  const char* root = std::getenv("VELMARIS_E2E_ROOT");
  if (!root || !*root)
    throw HarnessError(
        "VELMARIS_E2E_ROOT is not set: run end-to-end tests through tests/e2e/ns-run (ctest does)");
  auto& I = *impl_;
  if (!on_wayland()) {
    I.display = env_or("DISPLAY", "");
    if (I.display.empty()) throw HarnessError("DISPLAY is not set (ns-run starts Xvfb)");
  } else if (env_or("VELMARIS_E2E_WAYLAND_SOCKET", "").empty()) {
    throw HarnessError("VELMARIS_E2E_WAYLAND_SOCKET is not set (ns-run starts the compositor)");
  }

  std::string name = "test";
  if (auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(info->test_suite_name()) + "." + info->name();
  static std::atomic<int> counter{0};
  const std::string serial = std::to_string(++counter);
  I.work = fs::path(root) / (serial + "-" + sanitize(name).substr(0, 60));
  fs::remove_all(I.work);
  I.home = I.work / "home";
  // Sockets live in the runtime folder (WebKit's bus proxies, our session
  // bus): keep its path short, a socket path has at most 107 bytes.
  I.runtime = fs::path(root) / ("run" + serial);
  fs::remove_all(I.runtime);
  I.service_state = I.work / "service";
  for (const fs::path& p :
       {I.work / "logs", I.home / ".config", I.home / ".local/share", I.home / ".local/state",
        I.home / ".cache", I.home / "Downloads", I.runtime, I.service_state})
    fs::create_directories(p);
  ::chmod(I.runtime.c_str(), 0700);
  if (on_wayland()) {
    // The compositor's socket in this test's runtime folder (the web
    // engine's sandbox looks there), not under the default name wayland-0:
    // without WAYLAND_DISPLAY the app must find no compositor.
    I.wayland_socket = I.runtime / "wayland-1";
    std::error_code ec;
    fs::create_hard_link(env_or("VELMARIS_E2E_WAYLAND_SOCKET", ""), I.wayland_socket, ec);
    if (ec) throw HarnessError("cannot link the compositor's socket: " + ec.message());
  }
  write_file(I.home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");

  // A private session bus for this test.
  fs::path bus_socket = I.runtime / "bus";
  I.bus = "unix:path=" + bus_socket.string();
  I.dbus = std::make_unique<Process>(
      I.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + I.bus},
              environment(), I.work, "dbus-daemon"));
  wait_until([&] { return fs::exists(bus_socket) || !I.dbus->running(); }, "the session bus", 30s);
  if (!I.dbus->running()) throw HarnessError("dbus-daemon failed:\n" + I.dbus->err());

  start_service();
}

void Harness::start_service(const fs::path& cert, const fs::path& key) {
  auto& I = *impl_;
  if (I.devserver && I.devserver->running())
    throw HarnessError("the development service is running");
  fs::remove(I.service_state / "ready");
  // The development service on port 443 for every mapped host.
  const std::string cert_file = cert.empty() ? env_or("VELMARIS_E2E_CERT", "") : cert.string();
  const std::string key_file = key.empty() ? env_or("VELMARIS_E2E_KEY", "") : key.string();
  I.devserver = std::make_unique<Process>(
      I.start({devserver_binary().string(), "--pages", pages_dir().string(), "--state",
               I.service_state.string(), "--cert", cert_file, "--key", key_file, "--port", "443"},
              environment(), I.work, "velmaris-devserver"));
  wait_until([&] { return fs::exists(I.service_state / "ready") || !I.devserver->running(); },
             "the development service", 30s);
  if (!I.devserver->running())
    throw HarnessError("velmaris-devserver failed:\n" + I.devserver->err());

  if (on_wayland()) {
    // What a Wayland desktop has and the bare compositor lacks: a keyboard
    // (the toolkit tracks the active window through its focus) and the
    // settings portal (the toolkit reads its settings there).
    for (const char* part : {"keyboard", "settings-portal"}) {
      I.desktop.push_back(
          I.start({VELMARIS_E2E_WAYLAND_CLIENT, env_or("VELMARIS_E2E_COMPOSITOR_BUS", ""), part},
                  environment(), I.work, part));
      Process& p = I.desktop.back();
      wait_until([&] { return p.out().find("ready") != std::string::npos || !p.running(); }, part,
                 30s);
      if (!p.running()) throw HarnessError(std::string(part) + " failed:\n" + p.err());
    }
  }
}

void Harness::stop_service() {
  if (impl_->devserver) impl_->devserver->terminate();
}

Harness::~Harness() = default;

fs::path Harness::app_binary() { return env_or("VELMARIS_E2E_APP", VELMARIS_E2E_APP_PATH); }
fs::path Harness::devserver_binary() {
  return env_or("VELMARIS_E2E_DEVSERVER", VELMARIS_E2E_DEVSERVER_PATH);
}
fs::path Harness::pages_dir() { return VELMARIS_E2E_PAGES_DIR; }
const fs::path& Harness::work() const { return impl_->work; }
const fs::path& Harness::home() const { return impl_->home; }
fs::path Harness::xdg_config_home() const { return impl_->home / ".config"; }
fs::path Harness::xdg_data_home() const { return impl_->home / ".local/share"; }
fs::path Harness::xdg_cache_home() const { return impl_->home / ".cache"; }
fs::path Harness::xdg_state_home() const { return impl_->home / ".local/state"; }
fs::path Harness::runtime_dir() const { return impl_->runtime; }
fs::path Harness::downloads_dir() const { return impl_->home / "Downloads"; }
const std::string& Harness::display() const { return impl_->display; }
const std::string& Harness::bus_address() const { return impl_->bus; }
fs::path Harness::wayland_socket() const { return impl_->wayland_socket; }

void Harness::wayland_keys(const std::vector<unsigned>& keysyms) {
  require_wayland("keys typed through the compositor");
  std::vector<std::string> argv{VELMARIS_E2E_WAYLAND_CLIENT,
                                env_or("VELMARIS_E2E_COMPOSITOR_BUS", ""), "keys"};
  for (unsigned k : keysyms) {
    std::ostringstream hex;
    hex << std::hex << k;
    argv.push_back(hex.str());
  }
  const RunResult r = run(argv, {}, 30s);
  if (!r.status.success())
    throw HarnessError("typing keys failed (" + r.status.describe() + "): " + r.err);
}

std::string Harness::wayland_focus_holder() {
  require_wayland("another client on the compositor");
  Process& holder =
      spawn({VELMARIS_E2E_WAYLAND_CLIENT, env_or("VELMARIS_E2E_COMPOSITOR_BUS", ""), "holder"});
  std::string token;
  wait_until(
      [&] {
        if (!holder.running()) throw HarnessError("the focus holder ended:\n" + holder.err());
        const std::string out = holder.out();
        const auto at = out.find("token ");
        const auto end = at == std::string::npos ? at : out.find('\n', at);
        if (end == std::string::npos) return false;
        token = out.substr(at + 6, end - at - 6);
        return true;
      },
      "the focus holder's activation token");
  return token;
}

std::vector<std::string> Harness::environment(const LaunchOptions& options) const {
  std::vector<std::pair<std::string, std::optional<std::string>>> vars = {
      {"PATH", env_or("PATH", "/usr/local/bin:/usr/bin:/bin")},
      {"HOME", impl_->home.string()},
      {"USER", env_or("USER", "root")},
      {"LANG", "C.UTF-8"},
      {"DISPLAY", on_wayland() ? std::nullopt : std::optional<std::string>(impl_->display)},
      {"WAYLAND_DISPLAY", on_wayland() ? std::optional<std::string>("wayland-1") : std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", impl_->bus},
      {"XDG_CONFIG_HOME", xdg_config_home().string()},
      {"XDG_DATA_HOME", xdg_data_home().string()},
      {"XDG_CACHE_HOME", xdg_cache_home().string()},
      {"XDG_STATE_HOME", xdg_state_home().string()},
      {"XDG_RUNTIME_DIR", impl_->runtime.string()},
      {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
      {"XDG_CONFIG_DIRS", "/etc/xdg"},
  };
  // Sanitizer settings pass through so that instrumented builds behave.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) vars.emplace_back(name, v);
  for (const auto& [name, value] : options.env) {
    auto it =
        std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    if (it != vars.end())
      it->second = value;
    else
      vars.emplace_back(name, value);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

void Harness::serve_root(std::string_view page, std::string_view host) {
  if (!fs::is_regular_file(pages_dir() / page))
    throw HarnessError("no such page: " + (pages_dir() / page).string());
  write_file(impl_->service_state / ("root." + std::string(host)), std::string(page) + "\n");
}

namespace {
// A status the service answers with, in its state file `file`; 0 removes it.
void write_status(const fs::path& file, unsigned status) {
  if (status == 0) {
    fs::remove(file);
  } else {
    write_file(file, std::to_string(status) + "\n");
  }
}
}  // namespace

void Harness::serve_root_status(unsigned status, std::string_view host) {
  write_status(impl_->service_state / ("status." + std::string(host)), status);
}

void Harness::serve_form_status(unsigned status, std::string_view host) {
  write_status(impl_->service_state / ("form-status." + std::string(host)), status);
}

std::string Harness::url(std::string_view host, std::string_view path) {
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return "https://" + std::string(host) + p;
}

Process& Harness::launch(const LaunchOptions& options) {
  auto bin = app_binary();
  if (!fs::exists(bin)) throw HarnessError("app binary not found: " + bin.string());
  std::vector<std::string> argv{bin.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  impl_->launches.push_back(impl_->start(argv, environment(options),
                                         options.cwd.value_or(impl_->work),
                                         "velmaris#" + std::to_string(impl_->launches.size() + 1)));
  return impl_->launches.back();
}

Process& Harness::app() {
  if (impl_->launches.empty()) throw HarnessError("the app was not launched");
  return impl_->launches.front();
}

RunResult Harness::run_app(const LaunchOptions& options, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{app_binary().string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return run(argv, options, timeout);
}

RunResult Harness::run(const std::vector<std::string>& argv, const LaunchOptions& options,
                       std::chrono::milliseconds timeout) {
  Process p = impl_->start(argv, environment(options), options.cwd.value_or(impl_->work), "");
  ExitStatus s = p.wait(timeout);
  return RunResult{s, p.out(), p.err()};
}

Process& Harness::spawn(const std::vector<std::string>& argv, const LaunchOptions& options) {
  impl_->children.push_back(
      impl_->start(argv, environment(options), options.cwd.value_or(impl_->work), ""));
  return impl_->children.back();
}

std::vector<Report> Harness::reports() const {
  std::vector<Report> out;
  for (Json& j : read_jsonl(impl_->service_state / "reports.jsonl")) {
    Report r;
    r.host = str_field(j, "host");
    r.user_agent = str_field(j, "user_agent");
    r.origin = str_field(j, "origin");
    r.time_ms = num_field(j, "time");
    r.body = j.value("body", Json());
    r.raw = std::move(j);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Request> Harness::requests() const {
  std::vector<Request> out;
  for (Json& j : read_jsonl(impl_->service_state / "requests.jsonl")) {
    Request r;
    r.method = str_field(j, "method");
    r.host = str_field(j, "host");
    r.path = str_field(j, "path");
    r.query = str_field(j, "query");
    r.user_agent = str_field(j, "user_agent");
    r.referer = str_field(j, "referer");
    r.time_ms = num_field(j, "time");
    r.raw = std::move(j);
    out.push_back(std::move(r));
  }
  return out;
}

Report Harness::wait_for_report(const std::function<bool(const Report&)>& match,
                                std::string_view what, std::chrono::milliseconds timeout) {
  return wait_for_report_since(0, match, what, timeout);
}

Report Harness::wait_for_report_since(std::size_t since,
                                      const std::function<bool(const Report&)>& match,
                                      std::string_view what, std::chrono::milliseconds timeout) {
  std::optional<Report> found;
  try {
    impl_->wait_app(
        [&] {
          std::vector<Report> all = reports();
          for (std::size_t i = since; i < all.size(); ++i)
            if (match(all[i])) {
              found = std::move(all[i]);
              return true;
            }
          return false;
        },
        "report " + std::string(what), timeout);
  } catch (const HarnessError& e) {
    std::string seen;
    for (const Report& r : reports()) seen += "  " + r.raw.dump() + "\n";
    throw HarnessError(std::string(e.what()) + "\nreports so far:\n" +
                       (seen.empty() ? "  (none)\n" : seen));
  }
  return *found;
}

Report Harness::wait_for_report(std::string_view kind, std::chrono::milliseconds timeout) {
  return wait_for_report([&](const Report& r) { return r.kind() == kind; },
                         "of kind \"" + std::string(kind) + "\"", timeout);
}

Request Harness::wait_for_request(const std::function<bool(const Request&)>& match,
                                  std::string_view what, std::chrono::milliseconds timeout) {
  std::optional<Request> found;
  try {
    impl_->wait_app(
        [&] {
          for (Request& r : requests())
            if (match(r)) {
              found = std::move(r);
              return true;
            }
          return false;
        },
        "request " + std::string(what), timeout);
  } catch (const HarnessError& e) {
    std::string seen;
    for (const Request& r : requests())
      seen += "  " + r.method + " https://" + r.host + r.path + "\n";
    throw HarnessError(std::string(e.what()) + "\nrequests so far:\n" +
                       (seen.empty() ? "  (none)\n" : seen));
  }
  return *found;
}

// ---- X11 --------------------------------------------------------------------

std::vector<WindowId> Harness::windows_named(std::string_view title) {
  std::vector<WindowId> out;
  impl_->collect(DefaultRootWindow(impl_->xd()), title, out, 0);
  return out;
}

bool Harness::viewable(WindowId window) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(impl_->xd(), window, &a)) return false;
  return a.map_state == IsViewable;
}

WindowId Harness::wait_for_window(std::string_view title, std::chrono::milliseconds timeout) {
  if (on_wayland()) {
    impl_->wait_app(
        [&] {
          const auto seen = requests();
          return std::any_of(seen.begin(), seen.end(),
                             [](const Request& r) { return r.host == kServiceHost; });
        },
        "the window's first request to the service", timeout);
    return kNoWindow;
  }
  WindowId found = 0;
  size_t count = 0;
  impl_->wait_app(
      [&] {
        std::vector<WindowId> shown;
        for (WindowId w : windows_named(title))
          if (viewable(w)) shown.push_back(w);
        count = shown.size();
        if (count == 1) found = shown.front();
        return count == 1;
      },
      "one viewable window titled \"" + std::string(title) + "\" (found " + std::to_string(count) +
          ")",
      timeout);
  return found;
}

Geometry Harness::geometry(WindowId window) {
  Display* d = impl_->xd();
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a)) throw HarnessError("window vanished");
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return Geometry{x, y, a.width, a.height};
}

std::array<int, 4> Harness::frame_extents(WindowId window) {
  std::array<int, 4> out{0, 0, 0, 0};
  int format = 0;
  auto p = impl_->property(window, impl_->atom("_GTK_FRAME_EXTENTS"), &format);
  if (!p || format != 32 || p->second.size() < 4 * sizeof(long)) return out;
  const long* v = reinterpret_cast<const long*>(p->second.data());
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<int>(v[i]);
  return out;
}

Geometry Harness::content_geometry(WindowId window) {
  Geometry g = geometry(window);
  auto [left, right, top, bottom] = frame_extents(window);
  return Geometry{g.x + left, g.y + top, g.width - left - right, g.height - top - bottom};
}

Geometry Harness::screen() {
  Display* d = impl_->xd();
  XWindowAttributes a{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &a);
  return Geometry{0, 0, a.width, a.height};
}

std::optional<std::string> Harness::text_property(WindowId window, std::string_view name) {
  return impl_->text(window, name);
}

bool Harness::has_property(WindowId window, std::string_view name) {
  return impl_->property(window, impl_->atom(name)).has_value();
}

std::vector<std::string> Harness::atom_list_property(WindowId window, std::string_view name) {
  std::vector<std::string> out;
  int format = 0;
  auto p = impl_->property(window, impl_->atom(name), &format);
  if (!p || format != 32 || p->first != XA_ATOM) return out;
  const Atom* atoms = reinterpret_cast<const Atom*>(p->second.data());
  size_t n = p->second.size() / sizeof(long);
  for (size_t i = 0; i < n; ++i) {
    char* s = XGetAtomName(impl_->xd(), atoms[i]);
    if (s) {
      out.emplace_back(s);
      XFree(s);
    }
  }
  return out;
}

std::pair<std::string, std::string> Harness::wm_class(WindowId window) {
  XClassHint hint{};
  if (!XGetClassHint(impl_->xd(), window, &hint)) return {};
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "",
                                          hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

SizeHints Harness::size_hints(WindowId window) {
  SizeHints out;
  XSizeHints h{};
  long supplied = 0;
  if (!XGetWMNormalHints(impl_->xd(), window, &h, &supplied)) return out;
  if (h.flags & PMinSize) out.min_size = std::make_pair(h.min_width, h.min_height);
  if (h.flags & PMaxSize) out.max_size = std::make_pair(h.max_width, h.max_height);
  if (h.flags & PBaseSize) out.base_size = std::make_pair(h.base_width, h.base_height);
  out.program_position = (h.flags & PPosition) != 0;
  out.user_position = (h.flags & USPosition) != 0;
  return out;
}

std::vector<std::string> Harness::net_wm_state(WindowId window) {
  return atom_list_property(window, "_NET_WM_STATE");
}

std::optional<WindowId> Harness::active_window() {
  Display* d = impl_->xd();
  int format = 0;
  auto p = impl_->property(DefaultRootWindow(d), impl_->atom("_NET_ACTIVE_WINDOW"), &format);
  if (!p || format != 32 || p->second.size() < sizeof(long)) return std::nullopt;
  WindowId w = *reinterpret_cast<const unsigned long*>(p->second.data());
  if (w == 0) return std::nullopt;
  return w;
}

void Harness::close_window(WindowId window) {
  impl_->client_message(window, window, "WM_PROTOCOLS",
                        {static_cast<long>(impl_->atom("WM_DELETE_WINDOW")), CurrentTime, 0, 0, 0},
                        NoEventMask);
}

void Harness::request_size(WindowId window, int width, int height) {
  XResizeWindow(impl_->xd(), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(impl_->xd(), False);
}

void Harness::minimize(WindowId window) {
  Display* d = impl_->xd();
  XIconifyWindow(d, window, DefaultScreen(d));
  XFlush(d);
}

void Harness::activate(WindowId window) {
  Display* d = impl_->xd();
  impl_->client_message(DefaultRootWindow(d), window, "_NET_ACTIVE_WINDOW",
                        {2, CurrentTime, 0, 0, 0},
                        SubstructureRedirectMask | SubstructureNotifyMask);
}

void Harness::key(std::string_view chord, std::optional<WindowId> window) {
  require_x11("xdotool");
  if (window) {
    auto r = run({"xdotool", "windowfocus", "--sync", std::to_string(*window)}, {}, 30s);
    if (!r.status.success()) throw HarnessError("xdotool windowfocus failed: " + r.err);
  }
  auto r = run({"xdotool", "key", "--clearmodifiers", std::string(chord)}, {}, 30s);
  if (!r.status.success()) throw HarnessError("xdotool key failed: " + r.err);
}

bool Harness::window_manager_available() { return ::access("/usr/bin/openbox", X_OK) == 0; }

void Harness::start_window_manager() {
  require_x11("an X11 window manager");
  if (impl_->window_manager) return;
  if (!window_manager_available())
    throw HarnessError("no window manager installed (package openbox)");
  fs::path config = impl_->work / "openbox.xml";
  // Focus follows activation only; no decorations get in the way of geometry.
  write_file(config,
             "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
             "<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
             "<placement><policy>Smart</policy></placement>\n"
             "<desktops><number>1</number></desktops>\n"
             "</openbox_config>\n");
  impl_->window_manager = std::make_unique<Process>(impl_->start(
      {"openbox", "--config-file", config.string()}, environment(), impl_->work, "openbox"));
  Display* d = impl_->xd();
  wait_until(
      [&] {
        if (!impl_->window_manager->running())
          throw HarnessError("openbox failed:\n" + impl_->window_manager->err());
        return impl_->property(DefaultRootWindow(d), impl_->atom("_NET_SUPPORTING_WM_CHECK"))
            .has_value();
      },
      "the window manager", 30s);
}

fs::path Harness::screenshot(std::string_view name) {
  if (on_wayland()) throw HarnessError("no screenshots on the Wayland lane");
  fs::path file = impl_->work / (sanitize(std::string(name)) + ".png");
  auto r = run({"import", "-window", "root", "png:" + file.string()}, {}, 60s);
  if (!r.status.success()) throw HarnessError("screenshot failed: " + r.err);
  return file;
}

std::string Harness::clipboard() {
  Display* d = impl_->xd();
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom into = impl_->atom("VELMARIS_E2E_CLIPBOARD");
  XConvertSelection(d, impl_->atom("CLIPBOARD"), impl_->atom("UTF8_STRING"), into, w, CurrentTime);
  XFlush(d);
  XEvent event{};
  bool answered = false;
  for (int i = 0; i < 500 && !answered; ++i) {
    answered = XCheckTypedWindowEvent(d, w, SelectionNotify, &event);
    if (!answered) std::this_thread::sleep_for(20ms);
  }
  std::string text;
  if (answered && event.xselection.property != None) {
    if (auto value = impl_->property(w, into))
      text.assign(value->second.begin(), value->second.end());
  }
  XDestroyWindow(d, w);
  XFlush(d);
  return text;
}

// ---- fixture ------------------------------------------------------------------

void AppTest::SetUp() { harness_ = std::make_unique<Harness>(); }

void AppTest::TearDown() {
  if (HasFailure() && harness_) {
    std::cerr << "work folder: " << harness_->work() << "\n";
    if (const char* keep = std::getenv("VELMARIS_E2E_KEEP"); keep && std::string(keep) == "1") {
      try {
        std::cerr << "screenshot: " << harness_->screenshot("failure") << "\n";
      } catch (const HarnessError& e) {
        std::cerr << e.what() << "\n";
      }
    }
  }
  harness_.reset();
}

}  // namespace velmaris::e2e
