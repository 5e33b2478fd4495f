// End-to-end harness: runs the app binary as shipped against the local
// development service, inside the private namespace that tests/e2e/ns-run
// sets up (own network with /etc/hosts pointing every test host at
// 127.0.0.1, a CA bundle that trusts the test CA, and the display server of
// the test's lane: Xvfb, or a headless Wayland compositor).
//
// Lanes: CTest runs the end-to-end tests once on X11 and the tests of most
// areas once more on Wayland (tests named e2e.wayland.*, label wayland). The
// same test runs in both; the X11-only helpers below (window look-ups and
// properties, xdotool, the window manager) skip the test on the Wayland lane,
// where no client can see another client's windows.
//
// Each test gets a fresh Harness (the AppTest fixture makes one): a private
// work folder under the namespace's /tmp work root, private HOME and XDG_*
// folders, a private D-Bus session bus and its own development service on
// port 443 with its own report log. Everything the harness starts is stopped
// when the Harness is destroyed.
//
// Waiting: every wait_* call polls until its condition holds or the (generous)
// timeout passes, and then throws HarnessError with a message that names what
// was awaited and what was seen. GoogleTest turns the exception into a test
// failure. Nothing here measures durations.
//
// Pages: tests/e2e/pages/ is served for every host. Include
// <script src="/common/report.js"></script> to get report(kind, data), which
// POSTs {kind, page: location.href, ...data} to /__report of the page's host.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmaris::e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The host of the web origin the app is built with (default build settings).
inline constexpr std::string_view kServiceHost = "app.velmaris.example";

// Every host name that resolves to the local service inside the namespace and
// that the test certificate covers.
const std::vector<std::string>& mapped_hosts();

inline constexpr std::chrono::seconds kDefaultWait{60};

enum class DisplayServer { X11, Wayland };
// The lane this process runs in (ns-run sets it).
DisplayServer display_server();
inline bool on_wayland() { return display_server() == DisplayServer::Wayland; }
// Skips the current test (as GTEST_SKIP does, from any depth of calls) when
// it runs on the Wayland lane: `what` names the X11-only thing it needs.
void require_x11(std::string_view what);
// The same for a test or helper that needs the Wayland lane.
void require_wayland(std::string_view what);

// What lies under some folders (symbolic links aside): how many entries,
// and those that anyone but their owner may read, write or enter.
struct Privacy {
  std::size_t entries = 0;
  std::vector<fs::path> open_to_others;
};
Privacy privacy_under(const std::vector<fs::path>& folders);

struct HarnessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Polls `done` until it returns true; throws HarnessError("timed out waiting
// for <what>") otherwise.
void wait_until(const std::function<bool()>& done, std::string_view what,
                std::chrono::milliseconds timeout = kDefaultWait);

// One POST /__report received by the development service.
struct Report {
  std::string host;        // Host header of the report request
  std::string user_agent;  // User-Agent header of the report request
  std::string origin;      // Origin header ("" when absent)
  double time_ms = 0;      // server clock, ms since the epoch
  Json body;               // the JSON body (a string when it did not parse)
  Json raw;                // the whole record

  std::string kind() const;  // body["kind"] when it is a string, else ""
  std::string page() const;  // body["page"] when it is a string, else ""
};

// One request the development service answered (every method and path).
struct Request {
  std::string method, host, path, query, user_agent, referer;
  double time_ms = 0;
  Json raw;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit code when exited
  int signal = 0;       // signal number otherwise
  bool success() const { return exited && code == 0; }
  std::string describe() const;
};

// A child process. Standard output and error go to files in the test's work
// folder and can be read at any time.
class Process {
 public:
  Process(pid_t pid, std::string name, fs::path out, fs::path err);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // terminates the process if it still runs

  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  bool running();                      // false once it has ended (reaps it)
  std::optional<ExitStatus> status();  // set once it has ended
  ExitStatus wait(std::chrono::milliseconds timeout = kDefaultWait);  // throws on timeout
  // SIGTERM, then SIGKILL if it has not ended after a grace period; reaps it.
  ExitStatus terminate();
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::string name_;
  fs::path out_, err_;
  std::optional<ExitStatus> status_;
};

struct RunResult {
  ExitStatus status;
  std::string out, err;
};

struct LaunchOptions {
  std::vector<std::string> args;  // arguments after the program name
  // Added to (or replacing in) the app's environment. A value of nullopt
  // removes the variable (e.g. {"DISPLAY", std::nullopt}).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<fs::path> cwd;  // default: the test's work folder
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

struct SizeHints {
  std::optional<std::pair<int, int>> min_size, max_size, base_size;
  bool program_position = false;  // PPosition
  bool user_position = false;     // USPosition
};

using WindowId = unsigned long;
inline constexpr WindowId kNoWindow = 0;

class Harness {
 public:
  Harness();  // throws HarnessError when the environment is not usable
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // ---- environment ----------------------------------------------------------
  static fs::path app_binary();  // the velmaris executable under test
  static fs::path devserver_binary();
  static fs::path pages_dir();             // tests/e2e/pages in the source tree
  const fs::path& work() const;            // private folder of this test
  const fs::path& home() const;            // $HOME of the app
  fs::path xdg_config_home() const;        // $HOME/.config
  fs::path xdg_data_home() const;          // $HOME/.local/share
  fs::path xdg_cache_home() const;         // $HOME/.cache
  fs::path xdg_state_home() const;         // $HOME/.local/state
  fs::path runtime_dir() const;            // $XDG_RUNTIME_DIR (0700)
  fs::path downloads_dir() const;          // $HOME/Downloads (exists; user-dirs.dirs points there)
  const std::string& display() const;      // DISPLAY of the namespace's Xvfb ("" on Wayland)
  const std::string& bus_address() const;  // this test's private session bus
  // The environment the app and run()/spawn() children get (NAME=value).
  std::vector<std::string> environment(const LaunchOptions& options = {}) const;

  // ---- pages ----------------------------------------------------------------
  // Serve pages_dir()/<page> (e.g. "launch/scripts.html") at "/" of `host`.
  // Takes effect for the next request. Other paths are served from pages_dir().
  void serve_root(std::string_view page, std::string_view host = kServiceHost);
  // "/" of `host` answers with `status` instead of 200 (0: 200 again).
  void serve_root_status(unsigned status, std::string_view host = kServiceHost);
  // A form sent to /__form/<page> of `host` is answered with `status`
  // (0: 200 again); a GET of that address always gets 200.
  void serve_form_status(unsigned status, std::string_view host = kServiceHost);
  static std::string url(std::string_view host, std::string_view path = "/");
  static std::string service_url(std::string_view path = "/") { return url(kServiceHost, path); }
  // Stops the development service (nothing listens on port 443 any more)
  // and starts it again, by default with the test CA's certificate.
  void stop_service();
  void start_service(const fs::path& cert = {}, const fs::path& key = {});

  // ---- processes ------------------------------------------------------------
  // Starts the app. The harness keeps every launch and stops it at the end.
  Process& launch(const LaunchOptions& options = {});
  Process& app();  // the first launch; throws if none
  // Runs the app again (e.g. a later launch) and waits for it to end.
  RunResult run_app(const LaunchOptions& options = {},
                    std::chrono::milliseconds timeout = kDefaultWait);
  // Runs any command with the app's environment (argv[0] looked up in PATH).
  RunResult run(const std::vector<std::string>& argv, const LaunchOptions& options = {},
                std::chrono::milliseconds timeout = kDefaultWait);
  // Starts any command with the app's environment; the harness stops it at the end.
  Process& spawn(const std::vector<std::string>& argv, const LaunchOptions& options = {});

  // ---- what the pages and the service saw ------------------------------------
  std::vector<Report> reports() const;
  std::vector<Request> requests() const;
  Report wait_for_report(const std::function<bool(const Report&)>& match, std::string_view what,
                         std::chrono::milliseconds timeout = kDefaultWait);
  Report wait_for_report(std::string_view kind, std::chrono::milliseconds timeout = kDefaultWait);
  // The same among the reports after the first `since` (reports().size()
  // taken before an action: what came after it).
  Report wait_for_report_since(std::size_t since, const std::function<bool(const Report&)>& match,
                               std::string_view what,
                               std::chrono::milliseconds timeout = kDefaultWait);
  Request wait_for_request(const std::function<bool(const Request&)>& match, std::string_view what,
                           std::chrono::milliseconds timeout = kDefaultWait);

  // ---- X11 ------------------------------------------------------------------
  // Every call of this section but wait_for_window skips the test on the
  // Wayland lane (require_x11).
  //
  // Windows whose _NET_WM_NAME or WM_NAME is `title`, mapped or not (GTK's
  // hidden client-leader window carries the title too; check viewable()).
  std::vector<WindowId> windows_named(std::string_view title = "Velmaris");
  // Waits until exactly one such window is mapped (viewable) and returns it.
  // On Wayland, where windows cannot be looked up, it waits until the first
  // launch's window loads its page (its first request to the service; the
  // window is presented before) and returns kNoWindow, which every other
  // helper here refuses by skipping.
  WindowId wait_for_window(std::string_view title = "Velmaris",
                           std::chrono::milliseconds timeout = kDefaultWait);
  Geometry geometry(WindowId window);  // position in root coordinates, size
  // Client-side decoration margins that GTK keeps around its content
  // (_GTK_FRAME_EXTENTS: left, right, top, bottom; zeros when absent).
  std::array<int, 4> frame_extents(WindowId window);
  // geometry() without the frame extents: the area the web view can use.
  Geometry content_geometry(WindowId window);
  Geometry screen();  // the root window
  std::optional<std::string> text_property(WindowId window, std::string_view name);
  std::vector<std::string> atom_list_property(WindowId window, std::string_view name);
  bool has_property(WindowId window, std::string_view name);      // of any type
  std::pair<std::string, std::string> wm_class(WindowId window);  // instance, class
  SizeHints size_hints(WindowId window);
  std::vector<std::string> net_wm_state(WindowId window);  // e.g. "_NET_WM_STATE_HIDDEN"
  bool viewable(WindowId window);
  std::optional<WindowId> active_window();  // _NET_ACTIVE_WINDOW (needs a window manager)
  // Polite close (WM_DELETE_WINDOW), as the window manager's close button does.
  void close_window(WindowId window);
  // Asks for a new size (ConfigureRequest); the window may refuse or clamp it.
  void request_size(WindowId window, int width, int height);
  void minimize(WindowId window);  // iconify (needs a window manager to be observable)
  void activate(WindowId window);  // _NET_ACTIVE_WINDOW request
  // Key chord through xdotool, e.g. "ctrl+w", sent to the focused window.
  void key(std::string_view chord, std::optional<WindowId> window = std::nullopt);
  // Starts a small EWMH window manager on the display (needed for focus,
  // _NET_WM_STATE and _NET_ACTIVE_WINDOW). Skips the test (GTEST_SKIP-like
  // HarnessError) when none is installed. Idempotent.
  void start_window_manager();
  static bool window_manager_available();
  // Saves the whole Xvfb screen as <work>/<name>.png (ImageMagick's import)
  // and returns the path; handy when a test fails (VELMARIS_E2E_KEEP=1).
  // Throws HarnessError on Wayland.
  fs::path screenshot(std::string_view name);
  // The text on the X clipboard (UTF-8); "" when nobody offers any.
  std::string clipboard();

  // ---- Wayland ----------------------------------------------------------------
  // The compositor's socket as the app finds it: WAYLAND_DISPLAY names it
  // ("wayland-1") relative to XDG_RUNTIME_DIR; "" on X11. The absolute path
  // is a valid WAYLAND_DISPLAY too.
  fs::path wayland_socket() const;
  // The calls below skip the test on the X11 lane. The compositor has no
  // input device: these stand in for the user.
  //
  // Types keys into the window that has the focus (X keysyms, pressed in
  // order and released in reverse), e.g. {0xffe3, 0x6d} for Ctrl+M.
  void wayland_keys(const std::vector<unsigned>& keysyms);
  // Starts another client whose new window takes the focus, and returns the
  // activation token that it minted as a launcher does for the next launch.
  std::string wayland_focus_holder();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Fixture: a fresh Harness per test, available as h().
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Harness& h() { return *harness_; }

 private:
  std::unique_ptr<Harness> harness_;
};

}  // namespace velmaris::e2e
