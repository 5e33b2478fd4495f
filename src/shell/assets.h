// The embedded-content scheme: pages the program carries itself (the local
// page assets of BuildContext), served by the web view under a scheme of our
// own. Pages of this scheme are the access table's "local" context.
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"
#include "support/result.h"

namespace velmaris::shell {

// The scheme under which the local page assets are served
// ("vlmr-local://localhost/index.html").
inline constexpr std::string_view kLocalScheme = "vlmr-local";

// True when `uri` is an address of the embedded-content scheme.
bool is_local_uri(std::string_view uri);

// The asset answering a request for `path`: the asset at the path, else at
// path + ".html", else at path + "/index.html", else the index page. Null
// when none of them exists.
struct FoundAsset {
  const std::string* key = nullptr;
  const Asset* asset = nullptr;
};
FoundAsset find_asset(const Assets& assets, std::string_view path);

// The response body and content type for a request path: the asset's bytes
// (decompressed when stored compressed) and the type named by its key's
// extension ("text/html" for ".html").
struct ServedAsset {
  std::string body;
  std::string content_type;
};
Result<ServedAsset> serve_asset(const Assets& assets, std::string_view path);

// The content type for a file name by its extension.
std::string_view content_type_for(std::string_view name);

// Decompresses a Brotli stream.
Result<std::string> brotli_decompress(std::string_view data);

}  // namespace velmaris::shell
