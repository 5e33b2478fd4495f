/*
 * Runs an application end to end in a world of its own: a work folder, home, runtime folder,
 * session bus and development web service that belong to one Harness. Processes are spawned
 * through Impl::start, which sends their output to log files and hands back a Process that stops
 * its child when destroyed. The service leaves JSON lines in its state folder, and the wait
 * methods poll those files while watching whether the first launched app has ended. The
 * constructor sets up folders, then the bus, then the service; ~Impl stops them in the opposite
 * direction. AppTest ties one Harness to each test and searches the logs afterwards.
 */
#include "harness.h"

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

#include "x11_display.h"

extern char** environ;

namespace velmaris::e2e {
namespace {

using namespace std::chrono_literals;

// A variable that is set but empty counts as unset. Callers that pass "" as the fallback therefore
// need a single empty() check to cover both cases.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// A file that cannot be opened gives an empty string, not an error. Polling callers depend on
// this, since a log or a .jsonl file may not exist yet when they first look.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps the end of the text, where a failing process usually says why. The limit leaves out the
// dots: 5000 bytes in give "..." plus the last 4000, so 4003 bytes out.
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
    // The last two arguments mean no callback and no exceptions: a malformed line comes back as a
    // discarded value and is skipped, and the lines after it are still read.
    auto value = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                             text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!value.is_discarded()) out.push_back(std::move(value));
    start = end + 1;
  }
  return out;
}

// A missing key and a value of another type both give "", so callers need no error path but cannot
// tell these cases from a string that is really empty.
std::string str_field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// As with str_field, a missing or non-numeric value is folded into the default, here 0.0.
double num_field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Turns a raw waitpid status into an ExitStatus. The W... macros must be asked in this way because
// the exit code and the signal number are packed into one int and each is meaningful in its own
// case alone.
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

// Makes one path component out of any text: "Suite.Case/1" becomes "Suite_Case_1", so a slash
// cannot create a subfolder. The cast to unsigned char is needed because isalnum is undefined for
// negative char values.
std::string sanitize(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return name;
}

// Replaces the whole file. A failed open also ends in the exception, because it leaves the stream
// in a failed state that the check after the write sees.
void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw HarnessError("cannot write " + file.string());
}

}  // namespace

// ---------------------------------------------------------------------------

const std::vector<std::string>& mapped_hosts() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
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

// The variable is read once, on the first call; changing it later in the same process has no
// effect. Any value other than exactly "wayland" selects X11.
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

// Returns normally on the X11 lane and leaves by exception on the Wayland one, so code after the
// call may take X11 for granted. Call it from code that lets the exception through to GoogleTest.
void require_x11(std::string_view what) {
  if (on_wayland()) skip_test("needs X11 (" + std::string(what) + "): skipped on the Wayland lane");
}

void require_wayland(std::string_view what) {
  if (!on_wayland())
    skip_test("needs Wayland (" + std::string(what) + "): skipped on the X11 lane");
}

// Walks the contents of the folders and lists what group or others can reach. The folders
// themselves are not checked, just what lies below them. The entry count lets a caller tell
// "nothing open" from "nothing there".
Privacy privacy_under(const std::vector<fs::path>& folders) {
  Privacy found;
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // status() below follows links and would judge the target's mode instead of the entry's, so
      // links are left out of the count as well.
      if (entry.is_symlink()) continue;
      ++found.entries;
      const fs::perms others = fs::perms::group_all | fs::perms::others_all;
      // One shared bit is enough: mode 0750 leaves r-x for the group and is listed, while 0700 and
      // 0600 leave nothing under the mask and pass.
      if ((entry.status().permissions() & others) != fs::perms::none)
        found.open_to_others.push_back(entry.path());
    }
  }
  return found;
}

// Polls with growing pauses of 10, 20, 40, 80 and then 100 ms. The condition is tested before the
// deadline, so it runs at least once even with a zero timeout, and once more after the last sleep.
// An exception thrown by the condition ends the wait at once and reaches the caller unchanged.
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

// A report without a usable body gives "" here, because the lookup goes through str_field.
std::string Report::kind() const { return str_field(body, "kind"); }
std::string Report::page() const { return str_field(body, "page"); }

// The last case is what Process::status stores when waitpid fails and the real outcome cannot be
// known.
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

// The source gives up its pid, so its destructor does not stop the child that now belongs to the
// new object.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      name_(std::move(other.name_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(std::move(other.status_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far is stopped and reaped before its pid is overwritten; otherwise nothing
    // would own it any more. The self-assignment test above keeps an object from stopping its own
    // child.
    if (pid_ > 0 && !status_) terminate();
    pid_ = std::exchange(other.pid_, -1);
    name_ = std::move(other.name_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    status_ = std::move(other.status_);
  }
  return *this;
}

// May block while the child reacts to SIGTERM, up to the five seconds terminate() grants. A child
// whose status is known is left alone, as its pid has been reaped and may belong to another
// process by now.
Process::~Process() {
  if (pid_ > 0 && !status_) terminate();
}

// Asks without blocking and remembers the answer, because a child can be reaped just once and a
// second waitpid would fail. The pid_ > 0 test matters too: waitpid(-1) would collect any child of
// the test process. A result of 0 means still running and leaves status_ empty.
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

// On timeout the process is not stopped; it stays with its Process object, whose destructor ends
// it. The message gains the end of stderr, since the reason for a hang is often there.
ExitStatus Process::wait(std::chrono::milliseconds timeout) {
  try {
    wait_until([&] { return status().has_value(); }, name_ + " to end", timeout);
  } catch (const HarnessError& e) {
    throw HarnessError(std::string(e.what()) + "\n" + name_ + " stderr:\n" + tail(err()));
  }
  return *status_;
}

ExitStatus Process::terminate() {
  // No signal is sent once the end is known, because the reaped pid could have been given to
  // another process.
  if (status()) return *status_;
  ::kill(-pid_, SIGTERM);  // its process group (it leads one)
  ::kill(pid_, SIGTERM);
  try {
    // SIGTERM gets five seconds. The second kill above reaches the process even if it has moved to
    // another process group.
    wait_until([&] { return status().has_value(); }, name_ + " to stop", 5s);
  } catch (const HarnessError&) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait can be a blocking one. Both branches fill
    // status_, which makes the dereference at the end valid on this path too.
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_)
      status_ = decode(st);
    else
      status_ = ExitStatus{};
  }
  return *status_;
}

// Reads the log file afresh on each call, so it can be used while the process is still writing,
// and shows what has reached the file so far.
std::string Process::out() const { return read_file(out_); }
std::string Process::err() const { return read_file(err_); }

// ---------------------------------------------------------------------------
// Harness

struct Harness::Impl {
  fs::path work, home, runtime, service_state, wayland_socket;
  std::string display, bus;
  // A deque, because push_back leaves references to existing elements valid: launch() hands out
  // such references and tests keep them across later launches. The front element is the app that
  // wait_app watches.
  std::deque<Process> launches;  // the app, in launch order
  std::deque<Process> children;  // everything else we started
  // Null until started, which the destructor has to allow for when the Harness constructor throws
  // half-way.
  std::unique_ptr<Process> devserver, dbus;
  std::deque<Process> desktop;      // stand-ins for a Wayland desktop's parts
  std::unique_ptr<X11Display> x11;  // the X display and its tools (made by the Harness)
  // Numbers the processes in start order, which keeps the log names of repeated programs apart.
  int serial = 0;

  // Runs also when the Harness constructor throws, since impl_ is complete by then, so processes
  // started up to that point are still stopped. Each group is stopped newest first.
  ~Impl() {
    // The app first (it talks to the bus and the service), then the rest.
    for (auto it = launches.rbegin(); it != launches.rend(); ++it) it->terminate();
    for (auto it = children.rbegin(); it != children.rend(); ++it) it->terminate();
    if (x11) x11->stop_window_manager();
    for (auto it = desktop.rbegin(); it != desktop.rend(); ++it) it->terminate();
    if (devserver) devserver->terminate();
    if (dbus) dbus->terminate();
  }

  // Starts a program with exactly the given environment, its input from /dev/null and its output
  // in two log files. The caller owns the returned Process and must store it for as long as the
  // program should run. An empty label falls back to argv[0] in messages.
  Process start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const fs::path& cwd, const std::string& label) {
    if (argv.empty()) throw HarnessError("empty command");
    // X clients have no display on the Wayland lane.
    const std::string program = fs::path(argv[0]).filename().string();
    // Checked before anything is opened or counted, so a skipped test leaves neither log files nor
    // a gap in the numbering.
    if (is_x11_tool(program)) require_x11(program);
    // If this is the third start and the program is /usr/bin/foo, the logs are 3-foo.out and
    // 3-foo.err.
    std::string tag =
        std::to_string(++serial) + "-" + sanitize(fs::path(argv[0]).filename().string());
    fs::path out = work / "logs" / (tag + ".out");
    fs::path err = work / "logs" / (tag + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added. The logs are opened before the directory
    // changes, so a relative log path is still resolved against the test's own directory.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Zero makes the child the leader of a new group whose id is its own pid. terminate() relies
    // on that when it signals -pid_ to reach helpers the child has started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are inherited across exec. Clearing both gives the child normal
    // signal handling whatever the test runner has set up; with SIGTERM ignored, for instance,
    // terminate() would have to wait out its five seconds.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the group, mask and default-signal settings above would be ignored.
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The arrays hold pointers into argv and env, which outlive the call. The const_cast is there
    // for the C signature, and the closing null pointers mark the ends of the lists.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself and does not promise to set errno, so the text
    // is made from rc.
    if (rc != 0) throw HarnessError("cannot start " + argv[0] + ": " + std::strerror(rc));
    return Process(pid, label.empty() ? argv[0] : label, out, err);
  }

  // Looks at the first launch alone; later launches may end without disturbing a wait. `why` is
  // written just when the answer is true, so wait_app can use a non-empty text as its sign that
  // the app ended.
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
      // done() is asked first, so a result that is already there wins over the app having ended.
      wait_until([&] { return done() || app_ended(why); }, what, timeout);
    } catch (const HarnessError& e) {
      std::string msg = e.what();
      if (!launches.empty()) msg += "\napp stderr:\n" + tail(launches.front().err());
      throw HarnessError(msg);
    }
    // The app may have produced the awaited result and ended between the two checks in the loop.
    // done() is therefore asked once more before giving up, which also lets it store its result
    // for the caller.
    if (!why.empty() && !done()) throw HarnessError(why + "\n(waiting for " + what + ")");
  }
};

// Throws HarnessError when the surrounding script has not prepared the environment, before any
// folder is touched or any process started.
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

  // Used when no test is running, as current_test_info() is null then.
  std::string name = "test";
  if (auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(info->test_suite_name()) + "." + info->name();
  // Shared by all Harness objects in the process, so two of them alive together get different
  // folders.
  static std::atomic<int> counter{0};
  const std::string serial = std::to_string(++counter);
  // The first harness, in test Suite.Case, works in "1-Suite_Case". The name is cut to 60
  // characters; the number in front keeps cut names distinct.
  I.work = fs::path(root) / (serial + "-" + sanitize(name).substr(0, 60));
  // The counter starts again at 1 in a new process, so a folder of the same name may be left from
  // an earlier run under the same root.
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
  // Made on both lanes, with an empty display name on Wayland. The callbacks capture `this`, so
  // the Harness has to stay at its address. They call environment() when they run, not now, so the
  // bus address set further down is included.
  I.x11 = std::make_unique<X11Display>(
      I.display, I.work,
      X11Display::Runner{
          [this](const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
            return run(argv, {}, timeout);
          },
          [this](const std::vector<std::string>& argv, const std::string& label) {
            return impl_->start(argv, environment(), impl_->work, label);
          }});
  if (on_wayland()) {
    // The compositor's socket in this test's runtime folder (the web
    // engine's sandbox looks there), not under the default name wayland-0:
    // without WAYLAND_DISPLAY the app must find no compositor.
    I.wayland_socket = I.runtime / "wayland-1";
    std::error_code ec;
    // A hard link names the same socket, so clients that connect through it reach the running
    // compositor. It needs both paths on one file system; failure is reported through ec.
    fs::create_hard_link(env_or("VELMARIS_E2E_WAYLAND_SOCKET", ""), I.wayland_socket, ec);
    if (ec) throw HarnessError("cannot link the compositor's socket: " + ec.message());
  }
  write_file(I.home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");

  // A private session bus for this test.
  fs::path bus_socket = I.runtime / "bus";
  // Set before the daemon starts, because it is both the address the daemon is told to listen on
  // and the value environment() passes to every process.
  I.bus = "unix:path=" + bus_socket.string();
  // --nofork keeps the daemon as our direct child; if it went into the background, running() and
  // terminate() would act on a process that had already left.
  I.dbus = std::make_unique<Process>(
      I.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + I.bus},
              environment(), I.work, "dbus-daemon"));
  // Also stops waiting when the daemon dies, so a failed start is reported at once and not after
  // 30 seconds. The check that follows tells the two outcomes apart.
  wait_until([&] { return fs::exists(bus_socket) || !I.dbus->running(); }, "the session bus", 30s);
  if (!I.dbus->running()) throw HarnessError("dbus-daemon failed:\n" + I.dbus->err());

  start_service();
}

// Called by the constructor with no files, and usable again after stop_service(), for example with
// another certificate. An empty cert or key falls back, each on its own, to the one named in the
// environment.
void Harness::start_service(const fs::path& cert, const fs::path& key) {
  auto& I = *impl_;
  if (I.devserver && I.devserver->running())
    throw HarnessError("the development service is running");
  // A marker left by an earlier run of the service would satisfy the wait below before the new one
  // is listening.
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
      // The helpers signal through their output: "ready" must appear on stdout while the process
      // is still alive. They are started one at a time, so the portal follows a working keyboard.
      Process& p = I.desktop.back();
      wait_until([&] { return p.out().find("ready") != std::string::npos || !p.running(); }, part,
                 30s);
      if (!p.running()) throw HarnessError(std::string(part) + " failed:\n" + p.err());
    }
  }
}

// Keeps the ended Process in place, so running() is false and start_service() may follow. The
// state folder is left as it is, and reports and requests can still be read.
void Harness::stop_service() {
  if (impl_->devserver) impl_->devserver->terminate();
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
Harness::~Harness() = default;

// The environment variable wins over the path compiled in, so another build can be tested without
// rebuilding the tests.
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
// Empty on the X11 lane, where no socket is linked.
fs::path Harness::wayland_socket() const { return impl_->wayland_socket; }

// The keysyms travel as hexadecimal arguments without a prefix: 65293 becomes "ff0d". The call
// returns after the client has ended, and throws if it reports failure.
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

// The holder goes through spawn(), so it keeps running after the token is returned and is stopped
// together with the harness.
std::string Harness::wayland_focus_holder() {
  require_wayland("another client on the compositor");
  Process& holder =
      spawn({VELMARIS_E2E_WAYLAND_CLIENT, env_or("VELMARIS_E2E_COMPOSITOR_BUS", ""), "holder"});
  std::string token;
  wait_until(
      [&] {
        // Thrown from inside the condition, this leaves wait_until at once instead of using up the
        // timeout.
        if (!holder.running()) throw HarnessError("the focus holder ended:\n" + holder.err());
        const std::string out = holder.out();
        const auto at = out.find("token ");
        // The token counts once its line is complete, as the holder may be in the middle of
        // writing it. For "token abc\n" at is 0 and end is 9, so the substr takes 3 characters
        // from position 6: "abc".
        const auto end = at == std::string::npos ? at : out.find('\n', at);
        if (end == std::string::npos) return false;
        token = out.substr(at + 6, end - at - 6);
        return true;
      },
      "the focus holder's activation token");
  return token;
}

std::vector<std::string> Harness::environment(const LaunchOptions& options) const {
  // The environment is built from this list and not inherited, so settings of the machine do not
  // leak into a test. An entry without a value means the variable is absent, which programs may
  // treat differently from an empty one.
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
  // Applied last, so a test can override any default above. An existing name is replaced in place
  // and never listed twice, since which duplicate a program would see is not defined.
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

// Talks to the service through a file in its state folder, so it also works while the service is
// stopped. Page "a.html" for host example.org writes "a.html" and a newline to root.example.org. A
// mistyped page name fails here, not later in the app.
void Harness::serve_root(std::string_view page, std::string_view host) {
  if (!fs::is_regular_file(pages_dir() / page))
    throw HarnessError("no such page: " + (pages_dir() / page).string());
  write_file(impl_->service_state / ("root." + std::string(host)), std::string(page) + "\n");
}

namespace {
// A status the service answers with, in its state file `file`; 0 removes it.
void write_status(const fs::path& file, unsigned status) {
  // Removing a file that does not exist is not an error, so resetting twice is fine.
  if (status == 0) {
    fs::remove(file);
  } else {
    write_file(file, std::to_string(status) + "\n");
  }
}
}  // namespace

// Status 503 for example.org writes "503" to status.example.org; form statuses use a file of their
// own, so the two can be set independently.
void Harness::serve_root_status(unsigned status, std::string_view host) {
  write_status(impl_->service_state / ("status." + std::string(host)), status);
}

void Harness::serve_form_status(unsigned status, std::string_view host) {
  write_status(impl_->service_state / ("form-status." + std::string(host)), status);
}

// Adds the leading slash when it is missing: "" gives "/" and "a" gives "/a". Nothing is escaped,
// so the path must already be in URL form.
std::string Harness::url(std::string_view host, std::string_view path) {
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return "https://" + std::string(host) + p;
}

// Returns as soon as the process is started; use a wait method before relying on its window or its
// requests. The reference stays valid for the life of the harness. Labels count from velmaris#1.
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

// The first launch, also after later ones, and the same process the wait methods watch.
Process& Harness::app() {
  if (impl_->launches.empty()) throw HarnessError("the app was not launched");
  return impl_->launches.front();
}

// For runs that are expected to end by themselves. The process is not added to the launches, so
// app() and the wait methods do not see it.
RunResult Harness::run_app(const LaunchOptions& options, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{app_binary().string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return run(argv, options, timeout);
}

// A failing exit status is returned, not thrown; callers check it. If the wait times out, the
// exception destroys p, which stops the process.
RunResult Harness::run(const std::vector<std::string>& argv, const LaunchOptions& options,
                       std::chrono::milliseconds timeout) {
  Process p = impl_->start(argv, environment(options), options.cwd.value_or(impl_->work), "");
  ExitStatus s = p.wait(timeout);
  return RunResult{s, p.out(), p.err()};
}

// For helpers that run beside the app; they are stopped by ~Impl after the launches.
Process& Harness::spawn(const std::vector<std::string>& argv, const LaunchOptions& options) {
  impl_->children.push_back(
      impl_->start(argv, environment(options), options.cwd.value_or(impl_->work), ""));
  return impl_->children.back();
}

// Reads the whole file again on each call and returns the reports in file order, so an index stays
// good as more are appended.
std::vector<Report> Harness::reports() const {
  std::vector<Report> out;
  for (Json& j : read_jsonl(impl_->service_state / "reports.jsonl")) {
    Report r;
    r.host = str_field(j, "host");
    r.user_agent = str_field(j, "user_agent");
    r.origin = str_field(j, "origin");
    r.time_ms = num_field(j, "time");
    // Without a body this becomes a null value, for which kind() and page() return "".
    r.body = j.value("body", Json());
    // Moved last, because the fields above are read from j.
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

// Starts at 0, so a report that arrived before the call matches too. Use wait_for_report_since
// when an older one must not count.
Report Harness::wait_for_report(const std::function<bool(const Report&)>& match,
                                std::string_view what, std::chrono::milliseconds timeout) {
  return wait_for_report_since(0, match, what, timeout);
}

// `since` is an index into reports(). A caller takes reports().size() before an action, say 3, and
// then sees indexes 3 and up, which are the reports that came later.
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
    // Listing everything received shows whether the page was silent or sent something the match
    // did not accept.
    for (const Report& r : reports()) seen += "  " + r.raw.dump() + "\n";
    throw HarnessError(std::string(e.what()) + "\nreports so far:\n" +
                       (seen.empty() ? "  (none)\n" : seen));
  }
  // Set whenever wait_app returns normally, because it does so only after the condition was true.
  return *found;
}

Report Harness::wait_for_report(std::string_view kind, std::chrono::milliseconds timeout) {
  return wait_for_report([&](const Report& r) { return r.kind() == kind; },
                         "of kind \"" + std::string(kind) + "\"", timeout);
}

// Considers all requests since the service state was created, so an earlier matching one is
// returned at once, the oldest first.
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

// ---- X11 (x11_display.cpp) ----------------------------------------------------

std::vector<WindowId> Harness::windows_named(std::string_view title) {
  return impl_->x11->windows_named(title);
}

bool Harness::viewable(WindowId window) { return impl_->x11->viewable(window); }

WindowId Harness::wait_for_window(std::string_view title, std::chrono::milliseconds timeout) {
  if (on_wayland()) {
    // There is no window to look up on this lane, so a first request to the service host stands
    // for "the window is up" and the title is not checked. Callers get kNoWindow and must not pass
    // it to the X11 methods.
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
        // Exactly one match is required: with two viewable windows of the same title the wait goes
        // on, rather than picking one of them arbitrarily.
        if (count == 1) found = shown.front();
        return count == 1;
      },
      "one viewable window titled \"" + std::string(title) + "\" (found " + std::to_string(count) +
          ")",
      timeout);
  return found;
}

// The window methods from here on pass straight to X11Display. Programs it starts through its
// Runner go by way of Impl::start, where an X11 tool on the Wayland lane skips the test.
Geometry Harness::geometry(WindowId window) { return impl_->x11->geometry(window); }
std::array<int, 4> Harness::frame_extents(WindowId window) {
  return impl_->x11->frame_extents(window);
}
Geometry Harness::content_geometry(WindowId window) { return impl_->x11->content_geometry(window); }
Geometry Harness::screen() { return impl_->x11->screen(); }
std::optional<std::string> Harness::text_property(WindowId window, std::string_view name) {
  return impl_->x11->text_property(window, name);
}
bool Harness::has_property(WindowId window, std::string_view name) {
  return impl_->x11->has_property(window, name);
}
std::vector<std::string> Harness::atom_list_property(WindowId window, std::string_view name) {
  return impl_->x11->atom_list_property(window, name);
}
std::pair<std::string, std::string> Harness::wm_class(WindowId window) {
  return impl_->x11->wm_class(window);
}
SizeHints Harness::size_hints(WindowId window) { return impl_->x11->size_hints(window); }
std::vector<std::string> Harness::net_wm_state(WindowId window) {
  return impl_->x11->net_wm_state(window);
}
std::optional<WindowId> Harness::active_window() { return impl_->x11->active_window(); }
void Harness::close_window(WindowId window) { impl_->x11->close_window(window); }
void Harness::request_size(WindowId window, int width, int height) {
  impl_->x11->request_size(window, width, height);
}
void Harness::minimize(WindowId window) { impl_->x11->minimize(window); }
void Harness::activate(WindowId window) { impl_->x11->activate(window); }
void Harness::key(std::string_view chord, std::optional<WindowId> window) {
  impl_->x11->key(chord, window);
}
bool Harness::window_manager_available() { return X11Display::window_manager_available(); }
void Harness::start_window_manager() { impl_->x11->start_window_manager(); }

fs::path Harness::screenshot(std::string_view name) {
  // A HarnessError and not a skip, so that TearDown can catch it and carry on with its cleanup.
  if (on_wayland()) throw HarnessError("no screenshots on the Wayland lane");
  // The same name gives the same path, so a second screenshot needs another name to keep the
  // first.
  fs::path file = impl_->work / (sanitize(std::string(name)) + ".png");
  impl_->x11->screenshot(file);
  return file;
}

std::string Harness::clipboard() { return impl_->x11->clipboard(); }

// ---- fixture ------------------------------------------------------------------

void AppTest::SetUp() { harness_ = std::make_unique<Harness>(); }

namespace {

// What a sanitizer wrote to the standard error of any process a test
// started (in an instrumented build): a report from the address, leak or
// undefined-behaviour sanitizer, each with the file it was found in.
std::vector<std::string> sanitizer_reports(const fs::path& logs) {
  std::vector<std::string> found;
  std::error_code ec;
  // With ec the iterator does not throw on a missing folder but yields no entries, so the result
  // is empty.
  for (const auto& entry : fs::directory_iterator(logs, ec)) {
    if (entry.path().extension() != ".err") continue;
    const std::string text = read_file(entry.path());
    for (const char* mark :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "}) {
      // At most one report is taken per log file, for the first mark in the list that occurs in
      // it.
      if (auto at = text.find(mark); at != std::string::npos) {
        // Goes back to the start of the line, because the source position stands before the mark.
        // In "ok\nx.cpp:3: runtime error: y" the mark is at 10 and the newline at 2, so the text
        // starts at 3 with "x.cpp:3".
        const auto line = text.rfind('\n', at);
        found.push_back(entry.path().string() + ":\n" +
                        text.substr(line == std::string::npos ? 0 : line + 1, 4000));
        break;
      }
    }
  }
  return found;
}

}  // namespace

void AppTest::TearDown() {
  // Comes before the harness is reset, as a screenshot needs the app still on the display.
  // harness_ is null if SetUp threw.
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
  // Copied out now, because work() returns a reference into the harness that is about to be
  // destroyed. The folder itself stays on disk.
  const fs::path logs = harness_ ? harness_->work() / "logs" : fs::path();
  // Everything is stopped first: a report written while a process ends
  // counts as well.
  harness_.reset();
  // ADD_FAILURE is not fatal, so every report found is recorded and a test that passed its own
  // checks still fails.
  if (!logs.empty())
    for (const std::string& report : sanitizer_reports(logs))
      ADD_FAILURE() << "sanitizer report in " << report;
}

}  // namespace velmaris::e2e
