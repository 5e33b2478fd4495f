/*
 * Answers requests for embedded pages from an in-memory asset map. serve_asset drives the work: it
 * finds the asset with its fallbacks, takes the content type from the key that was found, and
 * unpacks the bytes if they are stored as Brotli. Failures come back as error results.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

namespace velmaris::shell {

bool is_local_uri(std::string_view uri) {
  // Schemes are ASCII and case-insensitive; WebKit reports them in lower case.
  if (uri.size() <= kLocalScheme.size() || uri[kLocalScheme.size()] != ':') return false;
  // The length check above makes every index valid: the scheme has 10 characters, so an address
  // needs at least 11, with ':' at index 10.
  for (std::size_t i = 0; i < kLocalScheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLocalScheme[i]) return false;
  }
  return true;
}

FoundAsset find_asset(const Assets& assets, std::string_view path) {
  const std::string p(path);
  // The first hit wins. "/docs" tries "/docs", "/docs.html", "/docs/index.html", "index.html" and
  // "/index.html", so an unknown path gets the index page, not an error, as long as there is one.
  for (const std::string& candidate :
       {p, p + ".html", p + "/index.html", std::string("index.html"), std::string("/index.html")}) {
    // The result points into the map and stays valid only while that entry does.
    if (auto it = assets.find(candidate); it != assets.end()) return {&it->first, &it->second};
  }
  return {};
}

std::string_view content_type_for(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 12> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  for (const auto& e : kTypes) {
    // The dot is part of the suffix, so "x.mjs" does not match ".js". The comparison is
    // case-sensitive: "A.PNG" falls through to the default type.
    if (name.size() >= e.ext.size() && name.substr(name.size() - e.ext.size()) == e.ext)
      return e.type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return make_error("cannot create a Brotli decoder");
  std::string out;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t avail_in = data.size();
  std::array<std::uint8_t, 16384> buf;
  for (;;) {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    // Each round refills the buffer from its start, so only the written part is appended: with
    // 16000 bytes left free, that is 384.
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All the input was offered in the first call, so a request for more means the stream ends
    // early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return make_error("truncated Brotli stream");
    return make_error(std::string("corrupt Brotli stream: ") +
                      BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
  }
}

Result<ServedAsset> serve_asset(const Assets& assets, std::string_view path) {
  auto found = find_asset(assets, path);
  if (found.asset == nullptr) return make_error("no asset for " + std::string(path));
  ServedAsset out;
  // Uses the key found, not the requested path: "/docs" answered by "/docs.html" is text/html.
  out.content_type = std::string(content_type_for(*found.key));
  if (found.asset->brotli) {
    auto body = brotli_decompress(found.asset->data);
    if (!body) return body.failure();
    out.body = std::move(*body);
  } else {
    out.body.assign(found.asset->data);
  }
  return out;
}

}  // namespace velmaris::shell
