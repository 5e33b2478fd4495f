#include "shell/facilities/deep_link.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

#include "shell/bridge/command_args.h"
#include "shell/context.h"
#include "shell/facilities/deep_link_core.h"
#include "shell/facilities/launch.h"
#include "shell/glib_ptr.h"
#include "shell/runtime.h"

namespace velmaris::shell {

using facilities::BatchDispatcher;
using facilities::DeepLinkSettings;

namespace {

std::string mime_type_of(const std::string& scheme) { return "x-scheme-handler/" + scheme; }
std::string desktop_id_of(const std::string& identifier) { return identifier + ".desktop"; }

class DeepLinkFacility final : public DeepLink {
 public:
  std::string name() const override { return "deep-link"; }

  Result<void> initialize(AppHandle app, const Json& settings) override {
    auto parsed = facilities::parse_deep_link_settings(settings);
    if (!parsed) return parsed.failure();
    settings_ = std::move(parsed).value();
    identifier_ = app.context().identifier;
    // A launch whose own arguments cannot be read simply has no links.
    if (auto args = facilities::own_arguments())
      current_ = facilities::within_link_limit(facilities::link_arguments(*args));

    app.runtime().on_later_launch([this, app](const LaterLaunch& launch) {
      auto texts = facilities::within_link_limit(launch.links);
      if (texts.empty()) return;
      (void)app.emit("deep-link://new-url", Json(texts));
      if (auto batch = facilities::parse_batch(texts))
        dispatcher_.deliver({std::move(*batch), launch.activation_token});
    });
    return {};
  }

  Result<std::optional<std::vector<url::Url>>> get_current() override {
    if (current_.empty()) return std::optional<std::vector<url::Url>>{};
    std::vector<url::Url> batch;
    for (const auto& text : current_) {
      auto parsed = url::Url::parse(text);
      if (!parsed) return make_error("invalid link \"" + text + "\": " + parsed.error());
      batch.push_back(std::move(parsed).value());
    }
    return std::optional<std::vector<url::Url>>(std::move(batch));
  }

  void on_open_url(Handler handler) override { dispatcher_.subscribe(std::move(handler)); }

  const std::vector<std::string>& schemes() const override { return settings_.schemes; }

  bool handle_command(AppHandle, Invocation& call) override {
    const std::string& command = call.command();
    if (command == "get_current") {
      auto current = get_current();
      if (!current) {
        call.reject(current.error());
      } else if (!current->has_value()) {
        call.resolve(nullptr);
      } else {
        Json links = Json::array();
        for (const auto& link : **current) links.push_back(link.href());
        call.resolve(std::move(links));
      }
      return true;
    }
    if (command != "is_registered" && command != "register" && command != "unregister")
      return false;
    auto protocol = string_arg(call, "protocol");
    if (!protocol) return true;
    if (std::find(settings_.schemes.begin(), settings_.schemes.end(), *protocol) ==
        settings_.schemes.end()) {
      call.reject("the scheme \"" + *protocol + "\" is not one this application claims");
      return true;
    }
    if (command == "is_registered") {
      auto result = scheme_handler_is_default(identifier_, *protocol);
      result ? call.resolve(*result) : call.reject(result.error());
    } else {
      auto result = command == "register" ? set_scheme_handler(identifier_, *protocol)
                                          : reset_scheme_handler(identifier_, *protocol);
      result ? call.resolve(nullptr) : call.reject(result.error());
    }
    return true;
  }

 private:
  DeepLinkSettings settings_;
  std::string identifier_;
  std::vector<std::string> current_;
  BatchDispatcher dispatcher_;
};

}  // namespace

std::unique_ptr<DeepLink> make_deep_link() { return std::make_unique<DeepLinkFacility>(); }

Result<bool> scheme_handler_is_default(const std::string& identifier, const std::string& scheme) {
  g_autoptr(GAppInfo) handler =
      g_app_info_get_default_for_type(mime_type_of(scheme).c_str(), FALSE);
  if (handler == nullptr) return false;
  const char* id = g_app_info_get_id(handler);
  return id != nullptr && desktop_id_of(identifier) == id;
}

Result<void> set_scheme_handler(const std::string& identifier, const std::string& scheme) {
  const std::string desktop_id = desktop_id_of(identifier);
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new(desktop_id.c_str());
  if (info == nullptr) {
    return make_error("cannot register the scheme \"" + scheme + "\": the desktop entry " +
                      desktop_id + " is not installed");
  }
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), mime_type_of(scheme).c_str(), &error)) {
    return make_error("cannot register the scheme \"" + scheme + "\": " + error_text(error));
  }
  return {};
}

Result<void> reset_scheme_handler(const std::string& identifier, const std::string& scheme) {
  auto is_default = scheme_handler_is_default(identifier, scheme);
  if (!is_default) return is_default.failure();
  // Only our own association is undone; another application's stays.
  if (*is_default) g_app_info_reset_type_associations(mime_type_of(scheme).c_str());
  return {};
}

}  // namespace velmaris::shell
