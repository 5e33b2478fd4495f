// acl-resolve: resolves the application's capability and the permission
// manifests into the access table, at build time.
//
//   acl-resolve --capability <file> --web-origin <url> --output <file>
//               <manifest file>...
//
// Any error (unreadable or malformed file, unknown permission, bad window
// glob or URL pattern) is printed and ends with status 1, failing the build.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "resolve.h"

namespace {

velmaris::Result<velmaris::acl_resolve::Json> read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return velmaris::make_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  auto json = velmaris::acl_resolve::Json::parse(text.str(), nullptr, false);
  if (json.is_discarded()) return velmaris::make_error(path + ": not valid JSON");
  return json;
}

int fail(const std::string& message) {
  std::cerr << "acl-resolve: error: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string capability_path, origin, output;
  std::vector<std::string> manifest_paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--capability") {
      if (!value(capability_path)) return fail("--capability needs a file");
    } else if (arg == "--web-origin") {
      if (!value(origin)) return fail("--web-origin needs a URL");
    } else if (arg == "--output") {
      if (!value(output)) return fail("--output needs a file");
    } else {
      manifest_paths.push_back(arg);
    }
  }
  if (capability_path.empty() || origin.empty() || output.empty())
    return fail(
        "usage: acl-resolve --capability <file> --web-origin <url> --output <file> <manifest>...");

  std::vector<velmaris::acl_resolve::Json> manifests;
  for (const auto& path : manifest_paths) {
    auto json = read_json(path);
    if (!json) return fail(json.error());
    manifests.push_back(std::move(*json));
  }
  auto capability = read_json(capability_path);
  if (!capability) return fail(capability.error());
  auto table = velmaris::acl_resolve::resolve(manifests, *capability, origin);
  if (!table) return fail(capability_path + ": " + table.error());

  std::ofstream out(output + ".tmp", std::ios::binary | std::ios::trunc);
  out << table->dump(2) << "\n";
  out.close();
  if (!out) return fail("cannot write " + output);
  if (std::rename((output + ".tmp").c_str(), output.c_str()) != 0)
    return fail("cannot write " + output);
  return 0;
}
