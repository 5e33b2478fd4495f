// Windows and their web views, platform-neutral. The GTK/WebKit backend
// implements them; application code sees only these types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "support/result.h"
#include "support/url.h"

namespace velmaris::shell {

class WindowImpl;
class Runtime;

// Returns true to let the web view load the URL, false to cancel it.
// `user_gesture` is true when the navigation follows a user action (a
// click, a key press), directly or through the redirects of a navigation
// that did.
using NavigationHandler = std::function<bool(const url::Url& url, bool user_gesture)>;

// Decides one navigation that a web view reports, from its address as the
// engine wrote it (null when it gave none). Fails closed: an address our
// parser cannot read is refused without asking `handler`. Without a
// handler every navigation goes ahead.
bool allow_navigation(const NavigationHandler& handler, const char* address, bool user_gesture);

// Where a download started: the document the view's top-level frame showed
// (its address, when it had one, and a number that changes with every new
// document of the view), and whether the user asked for the download (the
// navigation that led to it followed a user action).
struct DownloadOrigin {
  std::optional<url::Url> page;
  std::uint64_t document = 0;
  bool user_gesture = false;
};
struct DownloadRequested {
  url::Url url;
  std::filesystem::path destination;  // proposed by the web view; the handler may replace it
  DownloadOrigin origin;
};
struct DownloadFinished {
  url::Url url;
  std::optional<std::filesystem::path> path;  // where the file was saved, when known
  bool success = false;
  DownloadOrigin origin;
};
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;
// Returns true to let a requested download go ahead. Ignored for finished.
using DownloadHandler = std::function<bool(DownloadEvent&)>;

enum class TitleBarStyle { Visible, Overlay };

struct LogicalSize {
  int width = 0;
  int height = 0;
};

// Everything a window-and-web-view builder collects; handed to the backend.
struct WindowSpec {
  std::string label;
  url::Url url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool center = false;
  NavigationHandler on_navigation;
  DownloadHandler on_download;
  std::optional<std::string> user_agent;
  std::vector<std::string> initialization_scripts;  // top-level frame, document start, in order
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  // The page may ask the user for camera, microphone, screen sharing and
  // location, when it comes from the service's origin.
  bool ask_permissions = false;
  // The window opens at the size and maximised state it had when it was
  // last closed (kept in the application's state folder); the inner size
  // above is for the first launch.
  bool remember_state = false;
};

// A handle to a live window; found again by label through AppHandle. The
// operations may be called from any thread: they run on the main thread and
// their result is returned. They fail once the window has been closed.
class Window {
 public:
  Window(std::shared_ptr<Runtime> runtime, std::shared_ptr<WindowImpl> impl)
      : rt_(std::move(runtime)), impl_(std::move(impl)) {}
  std::string label() const;
  Result<void> unminimize();
  Result<void> show();
  // Brings the window to the front and gives it the focus. A compositor that
  // prevents focus stealing allows that only with the activation token of a
  // recent user action: pass the token of the launch this is for (see
  // LaterLaunch), "" when there is none.
  Result<void> set_focus(const std::string& activation_token = {});
  Result<void> close();
  Result<void> minimize();
  Result<void> toggle_maximize();
  Result<void> toggle_fullscreen();
  // The address of the document in the top-level frame.
  std::string url() const;

 private:
  std::shared_ptr<Runtime> rt_;
  std::shared_ptr<WindowImpl> impl_;
};

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, url::Url remote_url);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(int width, int height);
  WindowBuilder& min_inner_size(int width, int height);
  WindowBuilder& center();
  WindowBuilder& on_navigation(NavigationHandler handler);
  WindowBuilder& on_download(DownloadHandler handler);
  WindowBuilder& user_agent(std::string user_agent);
  WindowBuilder& initialization_script(std::string script);
  WindowBuilder& title_bar_style(TitleBarStyle style);
  WindowBuilder& hidden_title(bool hidden);
  WindowBuilder& ask_permissions(bool ask);
  WindowBuilder& remember_state(bool remember);

  // Creates the window on the main thread (waiting for it when called from
  // another thread). Fails when no window backend is loaded, when a window
  // with the same label exists, or when the backend cannot create it.
  Result<Window> build();

  const WindowSpec& spec() const { return spec_; }

 private:
  AppHandle app_;
  WindowSpec spec_;
};

}  // namespace velmaris::shell
