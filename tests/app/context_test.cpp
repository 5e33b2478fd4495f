// The build-time configuration as the shell receives it.
#include "app/context.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/assets.h"
#include "shell/bridge/scripts.h"
#include "support/url.h"
#include "velmaris/build_config.h"

namespace velmaris::app {
namespace {

using shell::Json;

const std::string kLocalPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"UTF-8\"><title>Velmaris</title></head>\n"
    "<body style=\"font-family:system-ui,sans-serif;display:flex;align-items:center;"
    "justify-content:center;height:100vh;margin:0;color:#0F172A\">\n"
    "  <p>Velmaris needs an internet connection. Connect, then reopen the app.</p>\n"
    "</body>\n"
    "</html>\n";

TEST(BuildContext, HoldsTheConfiguredValues) {
  auto made = make_build_context();
  ASSERT_TRUE(made) << made.error();
  const shell::BuildContext& ctx = *made;

  EXPECT_EQ(ctx.product_name, "Velmaris");
  EXPECT_EQ(ctx.version, "1.0.0");
  EXPECT_EQ(ctx.identifier, build_config::kIdentifier);
  EXPECT_EQ(ctx.web_origin, build_config::kWebOrigin);

  EXPECT_EQ(ctx.package_info.name, "Velmaris");
  EXPECT_EQ(ctx.package_info.version.major, 1u);
  EXPECT_EQ(ctx.package_info.version.minor, 0u);
  EXPECT_EQ(ctx.package_info.version.patch, 0u);
  EXPECT_TRUE(ctx.package_info.version.pre.empty());
  EXPECT_TRUE(ctx.package_info.version.build.empty());
  EXPECT_EQ(ctx.package_info.authors, "");
  EXPECT_EQ(ctx.package_info.description, "Velmaris for Mac and Windows");
  EXPECT_EQ(ctx.package_info.package_name, "velmaris-desktop");

  EXPECT_TRUE(ctx.windows.empty());
  EXPECT_TRUE(ctx.with_global_object);
  EXPECT_FALSE(ctx.security.csp);
  EXPECT_FALSE(ctx.security.freeze_prototype);
  EXPECT_EQ(ctx.security.capabilities, std::vector<std::string>{"velmaris-site"});
  EXPECT_FALSE(ctx.security.asset_protocol);
  EXPECT_TRUE(ctx.security.headers.empty());

  EXPECT_EQ(ctx.frontend_dist, "../offline");
  EXPECT_EQ(ctx.icon_files,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  ASSERT_EQ(ctx.plugins.size(), 1u);
  EXPECT_EQ(ctx.plugins.at("deep-link"), Json::parse(R"({"desktop": {"schemes": ["velmaris"]}})"));

  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);

  ASSERT_EQ(ctx.global_scripts.size(), 3u);
  EXPECT_EQ(ctx.global_scripts[0], shell::bridge_page_script());
  EXPECT_EQ(ctx.global_scripts[1], shell::deep_link_page_script());
  EXPECT_EQ(ctx.global_scripts[2], shell::opener_page_script());

  // The access table names only the two application commands among the
  // application's own; every entry of it compiled.
  EXPECT_FALSE(ctx.acl.allowed.empty());
  EXPECT_TRUE(ctx.acl.allowed.contains("open_external"));
  EXPECT_TRUE(ctx.acl.allowed.contains("take_deep_links"));
}

TEST(BuildContext, EmbedsTheLocalPageCompressed) {
  auto made = make_build_context();
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->assets.size(), 1u);
  const auto it = made->assets.find("/index.html");
  ASSERT_NE(it, made->assets.end());
  ASSERT_EQ(kLocalPage.size(), 325u);
  EXPECT_TRUE(it->second.brotli);
  EXPECT_LT(it->second.data.size(), kLocalPage.size());
  auto page = shell::brotli_decompress(it->second.data);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, kLocalPage);
}

// Every path of the embedded-content scheme answers with the one page.
TEST(BuildContext, LocalPageIsServedForEveryPath) {
  auto made = make_build_context();
  ASSERT_TRUE(made) << made.error();
  for (const char* path : {"/", "/index.html", "/index", "/nothing/here", ""}) {
    auto served = shell::serve_asset(made->assets, path);
    ASSERT_TRUE(served) << path << ": " << served.error();
    EXPECT_EQ(served->body, kLocalPage) << path;
    EXPECT_EQ(served->content_type, "text/html") << path;
  }
}

TEST(BuildContext, WindowIconHoldsTheDecodedPixels) {
  auto made = make_build_context();
  ASSERT_TRUE(made) << made.error();
  const auto& rgba = made->default_window_icon.rgba;
  // The mark is drawn on a transparent ground: the corner pixel is fully
  // transparent, and the mark itself has opaque pixels.
  ASSERT_EQ(rgba.size(), 4096u);
  EXPECT_EQ(rgba[3], 0);
  bool opaque = false;
  for (std::size_t i = 3; i < rgba.size(); i += 4) opaque |= rgba[i] == 255;
  EXPECT_TRUE(opaque);
}

}  // namespace
}  // namespace velmaris::app
