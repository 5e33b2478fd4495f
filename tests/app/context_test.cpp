// The build-time configuration as the shell receives it.
#include "app/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge/scripts.h"
#include "shell/facilities/deep_link.h"

namespace velmaris::app {
namespace {

const std::string kLocalPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"UTF-8\"><title>Velmaris</title></head>\n"
    "<body style=\"font-family:system-ui,sans-serif;display:flex;align-items:center;"
    "justify-content:center;height:100vh;margin:0;color:#0F172A\">\n"
    "  <p>Velmaris needs an internet connection. Connect, then reopen the app.</p>\n"
    "</body>\n"
    "</html>\n";

// The record as the shell takes it: the deep-link facility reads its
// settings from it and claims the one scheme; the global scripts are the
// bridge's and its facilities', in that order; the access table compiled and
// admits the two application commands.
TEST(BuildContext, TheShellTakesItsSettingsFromIt) {
  auto made = make_build_context();
  ASSERT_TRUE(made) << made.error();
  auto builder = shell::Builder::create();
  ASSERT_TRUE(builder) << builder.error();
  builder->plugin(shell::make_deep_link());
  const shell::AppHandle app = builder->handle();
  auto built = std::move(*builder).build_headless(std::move(*made));
  ASSERT_TRUE(built) << built.error();

  EXPECT_EQ(app.facility<shell::DeepLink>().schemes(), std::vector<std::string>{"velmaris"});
  const shell::BuildContext& ctx = app.context();
  EXPECT_EQ(ctx.global_scripts,
            (std::vector<std::string>{std::string(shell::bridge_page_script()),
                                      std::string(shell::deep_link_page_script()),
                                      std::string(shell::opener_page_script())}));
  EXPECT_TRUE(ctx.acl.allowed.contains("open_external"));
  EXPECT_TRUE(ctx.acl.allowed.contains("take_deep_links"));
}

TEST(BuildContext, EmbedsTheLocalPageCompressed) {
  auto made = make_build_context();
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->assets.size(), 1u);
  const auto it = made->assets.find("/index.html");
  ASSERT_NE(it, made->assets.end());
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
