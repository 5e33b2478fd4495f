// The harness's X11 side: its connection to the namespace's Xvfb and what
// the tests ask of it through Xlib (windows by title, their geometry and
// properties, the window manager's state, client messages, the clipboard),
// and the X tools it runs against it (xdotool, openbox, ImageMagick's
// import). Harness owns one and keeps the calls tests make (harness.h, its
// X11 section); the Wayland lane's counterpart is wayland_client.cpp.
//
// Every call skips the test on the Wayland lane (require_x11).
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"

struct _XDisplay;

namespace velmaris::e2e {

// Whether `program` (a file name) is an X client, which has no display to
// talk to on the Wayland lane.
bool is_x11_tool(std::string_view program);

class X11Display {
 public:
  // How the display runs its tools, with the app's environment in the
  // test's work folder: a command run to its end, and one started and kept
  // (the window manager).
  struct Runner {
    std::function<RunResult(const std::vector<std::string>& argv,
                            std::chrono::milliseconds timeout)>
        run;
    std::function<Process(const std::vector<std::string>& argv, const std::string& label)> start;
  };

  // `name`: the DISPLAY to connect to, at the first call that needs it.
  X11Display(std::string name, fs::path work, Runner runner);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // What harness.h describes under the same names.
  std::vector<WindowId> windows_named(std::string_view title);
  bool viewable(WindowId window);
  Geometry geometry(WindowId window);
  std::array<int, 4> frame_extents(WindowId window);
  Geometry content_geometry(WindowId window);
  Geometry screen();
  std::optional<std::string> text_property(WindowId window, std::string_view name);
  std::vector<std::string> atom_list_property(WindowId window, std::string_view name);
  bool has_property(WindowId window, std::string_view name);
  std::pair<std::string, std::string> wm_class(WindowId window);
  SizeHints size_hints(WindowId window);
  std::vector<std::string> net_wm_state(WindowId window);
  std::optional<WindowId> active_window();
  void close_window(WindowId window);
  void request_size(WindowId window, int width, int height);
  void minimize(WindowId window);
  void activate(WindowId window);
  void key(std::string_view chord, std::optional<WindowId> window);
  void start_window_manager();
  // Stops the window manager if one was started.
  void stop_window_manager();
  static bool window_manager_available();
  // Saves the whole screen as a PNG file.
  void screenshot(const fs::path& file);
  std::string clipboard();

 private:
  _XDisplay* connection();
  unsigned long atom(std::string_view name);
  // Property bytes and type; nullopt when absent.
  std::optional<std::pair<unsigned long, std::vector<unsigned char>>> property(
      WindowId window, unsigned long name, int* format_out = nullptr);
  std::string window_title(WindowId window);
  void collect(WindowId window, std::string_view title, std::vector<WindowId>& out, int depth);
  void client_message(WindowId target, WindowId about, std::string_view type,
                      std::array<long, 5> data, long mask);

  std::string name_;
  fs::path work_;
  Runner runner_;
  _XDisplay* connection_ = nullptr;
  std::unique_ptr<Process> window_manager_;
};

}  // namespace velmaris::e2e
