#include "app/context.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/bridge/scripts.h"
#include "velmaris/build_config.h"

namespace velmaris::embedded {
extern const std::string_view offline_index_html_br;
extern const std::string_view window_icon_rgba;
}  // namespace velmaris::embedded

namespace velmaris::app {

namespace {

constexpr std::uint32_t kIconSide = 32;

}  // namespace

Result<shell::BuildContext> make_build_context() {
  shell::BuildContext ctx;

  ctx.product_name = "Velmaris";
  ctx.version = "1.0.0";
  ctx.identifier = build_config::kIdentifier;
  ctx.web_origin = build_config::kWebOrigin;

  auto version = shell::SemVer::parse(ctx.version);
  if (!version) return make_error("version " + ctx.version + ": " + version.error());
  ctx.package_info.name = ctx.product_name;
  ctx.package_info.version = std::move(*version);
  ctx.package_info.authors = "";
  ctx.package_info.description = "Velmaris for Mac and Windows";
  ctx.package_info.package_name = "velmaris-desktop";

  ctx.windows = {};
  ctx.with_global_object = true;
  ctx.security.csp = std::nullopt;
  ctx.security.freeze_prototype = false;
  ctx.security.capabilities = {"velmaris-site"};
  ctx.security.asset_protocol = false;
  ctx.security.headers = {};

  ctx.frontend_dist = "../offline";
  ctx.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  ctx.plugins.emplace("deep-link",
                      shell::Json{{"desktop", {{"schemes", shell::Json::array({"velmaris"})}}}});

  auto acl = shell::AccessTable::embedded();
  if (!acl) return acl.failure();
  ctx.acl = std::move(*acl);

  ctx.assets.emplace("/index.html", shell::Asset{embedded::offline_index_html_br, /*brotli=*/true});

  const std::string_view icon = embedded::window_icon_rgba;
  if (icon.size() != std::size_t{kIconSide} * kIconSide * 4) {
    return make_error("window icon: expected " + std::to_string(kIconSide * kIconSide * 4) +
                      " bytes of RGBA, found " + std::to_string(icon.size()));
  }
  ctx.default_window_icon.rgba = {reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size()};
  ctx.default_window_icon.width = kIconSide;
  ctx.default_window_icon.height = kIconSide;

  ctx.global_scripts = {std::string(shell::bridge_page_script()),
                        std::string(shell::deep_link_page_script()),
                        std::string(shell::opener_page_script())};
  return ctx;
}

}  // namespace velmaris::app
