#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace velmaris::shell {
namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string brotli(const std::string& plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// The program carries one page; every path of the scheme answers with it,
// whether the page is stored plain or compressed.
TEST(LocalAssets, EveryPathServesTheOnePage) {
  const std::string page = read_file(VELMARIS_OFFLINE_PAGE);
  ASSERT_EQ(page.size(), 325u);
  const std::string compressed = brotli(page);
  for (bool stored_compressed : {false, true}) {
    SCOPED_TRACE(stored_compressed ? "brotli" : "plain");
    Assets assets;
    assets.emplace("/index.html",
                   Asset{stored_compressed ? std::string_view(compressed) : std::string_view(page),
                         stored_compressed});
    for (const char* path :
         {"/", "/index.html", "/index", "/nothing/here", "", "/index.html/", "/a/b/c.js"}) {
      SCOPED_TRACE(path);
      auto served = serve_asset(assets, path);
      ASSERT_TRUE(served) << served.error();
      EXPECT_EQ(served->body, page);
      EXPECT_EQ(served->content_type, "text/html");
    }
  }
}

TEST(LocalAssets, LookupOrderPrefersExactThenHtmlThenIndex) {
  Assets assets{
      {"/index.html", Asset{"root"}},   {"/about.html", Asset{"about"}},
      {"/about", Asset{"about-exact"}}, {"/docs/index.html", Asset{"docs"}},
      {"/app.js", Asset{"js"}},         {"/guide.html", Asset{"guide"}},
  };
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  };
  for (const Case& c : std::vector<Case>{
           {"/about", "about-exact", "application/octet-stream"},
           {"/guide", "guide", "text/html"},
           {"/docs", "docs", "text/html"},
           {"/docs/", "root", "text/html"},  // "/docs//index.html" is not a key
           {"/app.js", "js", "text/javascript"},
           {"/missing.css", "root", "text/html"},
       }) {
    SCOPED_TRACE(c.path);
    auto served = serve_asset(assets, c.path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->body, c.body);
    EXPECT_EQ(served->content_type, c.type);
  }
}

TEST(LocalAssets, MissingIndexAndCorruptDataAreErrors) {
  EXPECT_FALSE(serve_asset(Assets{}, "/"));
  EXPECT_FALSE(serve_asset(Assets{{"/other.html", Asset{"x"}}}, "/"));
  const std::string page = read_file(VELMARIS_OFFLINE_PAGE);
  const std::string compressed = brotli(page);
  const std::string truncated = compressed.substr(0, compressed.size() / 2);
  for (const std::string& bad : {std::string("not brotli at all \xff\xff"), truncated}) {
    Assets assets{{"/index.html", Asset{bad, true}}};
    auto served = serve_asset(assets, "/");
    EXPECT_FALSE(served);
  }
}

TEST(LocalAssets, RecognisesOnlyItsOwnScheme) {
  struct Case {
    const char* uri;
    bool local;
  };
  for (const Case& c : std::vector<Case>{
           {"vlmr-local://localhost/index.html", true},
           {"VLMR-LOCAL://localhost/", true},
           {"vlmr-localx://localhost/", false},
           {"velmaris://localhost/", false},
           {"https://vlmr-local/", false},
           {"", false},
       }) {
    EXPECT_EQ(is_local_uri(c.uri), c.local) << c.uri;
  }
}

}  // namespace
}  // namespace velmaris::shell
