#include <utility>

#include "app/intake.h"
#include "app/pending_links.h"
#include "shell/facilities/deep_link.h"
#include "shell/window.h"

namespace velmaris::app {

std::vector<std::string> velmaris_links(const std::vector<url::Url>& batch) {
  std::vector<std::string> kept;
  for (const auto& link : batch) {
    if (link.scheme() == "velmaris") kept.push_back(link.href());
  }
  return kept;
}

void queue_deep_links(shell::AppHandle app, std::vector<url::Url> batch,
                      const std::string& activation_token) {
  std::vector<std::string> kept = velmaris_links(batch);
  if (kept.empty()) return;
  // Links over the queue's limits are dropped; if none is left, the batch
  // had no effect.
  if (app.state<PendingLinks>().push(std::move(kept)) == 0) return;
  focus_main_window(app, activation_token);
  (void)app.emit("deep-link", nullptr);
}

void focus_main_window(const shell::AppHandle& app, const std::string& activation_token) {
  auto window = app.get_window("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus(activation_token);
}

void start_link_intake(shell::AppHandle app) {
  auto& deep_link = app.facility<shell::DeepLink>();
  if (auto current = deep_link.get_current(); current && current->has_value()) {
    queue_deep_links(app, std::move(**current));
  }
  deep_link.on_open_url([app](shell::facilities::LinkBatch batch) {
    queue_deep_links(app, std::move(batch.links), batch.activation_token);
  });
}

void on_second_launch(shell::AppHandle app, std::vector<std::string> /*args*/, std::string /*cwd*/,
                      std::string activation_token) {
  focus_main_window(app, activation_token);
}

}  // namespace velmaris::app
