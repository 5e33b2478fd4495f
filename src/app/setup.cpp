#include "app/setup.h"

#include <memory>
#include <utility>
#include <variant>

#include "app/downloads.h"
#include "app/intake.h"
#include "app/navigation.h"
#include "shell/facilities/opener.h"
#include "shell/paths.h"
#include "support/url.h"

namespace velmaris::embedded {
extern const std::string_view hide_static_blocks_js;
extern const std::string_view titlebar_marker_js;
}  // namespace velmaris::embedded

namespace velmaris::app {

namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15 VelmarisDesktop/1.0";
static_assert(kUserAgent.size() == 137);

}  // namespace

shell::DownloadHandler make_download_handler(shell::AppHandle app, const url::Url& web_origin) {
  return [app = std::move(app),
          gate = std::make_shared<DownloadGate>(web_origin)](shell::DownloadEvent& event) -> bool {
    if (auto* requested = std::get_if<shell::DownloadRequested>(&event)) {
      if (!gate->allow(requested->origin)) return false;
      return on_download_requested(*requested, shell::download_dir());
    }
    const auto& finished = std::get<shell::DownloadFinished>(event);
    if (!finished.success || !finished.path || !gate->may_reveal(finished.origin)) return true;
    return on_download_finished(finished, app.facility<shell::Opener>());
  };
}

Result<void> setup_main_window(shell::AppHandle app, std::string_view web_origin_text,
                               const BadOrigin& bad_origin) {
  shell::AppHandle handle = app;
  start_link_intake(handle);
  auto parsed = url::Url::parse(web_origin_text);
  if (!parsed) {
    const std::string message = "valid site URL: " + parsed.error();
    if (bad_origin) bad_origin(message);
    return make_error(message);
  }
  const url::Url& web_origin = *parsed;

  shell::WindowBuilder window(handle, "main", web_origin);
  window.title("Velmaris")
      .inner_size(1360, 880)
      .min_inner_size(960, 640)
      .center()
      .on_navigation(
          [policy_app = handle, allow = make_allow_list(web_origin),
           limit = std::make_shared<HandOffLimit>()](const url::Url& url, bool user_gesture) {
            return decide_navigation(url, user_gesture, allow, policy_app.facility<shell::Opener>(),
                                     *limit);
          })
      .on_download(make_download_handler(handle, web_origin))
      .user_agent(std::string(kUserAgent))
      .initialization_script(std::string(embedded::hide_static_blocks_js))
      .title_bar_style(shell::TitleBarStyle::Overlay)
      .hidden_title(true)
      .ask_permissions(true)
      .remember_state(true)
      .initialization_script(std::string(embedded::titlebar_marker_js));

  auto built = window.build();
  if (!built) return built.failure();
  return {};
}

}  // namespace velmaris::app
