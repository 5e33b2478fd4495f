#include "app/downloads.h"

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/utf8.h"

namespace velmaris::app {

namespace fs = std::filesystem;

namespace {

// A name that can stand as one entry directly inside a folder.
bool is_ordinary_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The last component of a path when it is an ordinary name. Trailing "/" and
// "." components are skipped, as they name the same entry; a path that ends
// in ".." or is only a root has no file name.
std::optional<std::string> last_component(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find_last_of('/');
    const std::string_view part =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (part.empty() || part == ".") {
      path = rest;
      continue;
    }
    if (!is_ordinary_name(part)) return std::nullopt;
    return std::string(part);
  }
  return std::nullopt;
}

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string download_file_name(const fs::path& proposed, const url::Url& url) {
  if (auto name = last_component(proposed.native())) return *name;
  if (auto segments = url.path_segments(); segments && !segments->empty()) {
    const std::string& last = segments->back();
    if (is_ordinary_name(last)) return last;
  }
  return std::string(kFallbackDownloadName);
}

StemAndExtension split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) {
    return {std::string(name), std::nullopt};
  }
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string numbered_file_name(std::string_view name, int number) {
  const auto [stem, extension] = split_file_name(name);
  std::string out = repair_utf8(stem);
  out += " (";
  out += std::to_string(number);
  out += ")";
  if (extension) {
    out += ".";
    out += repair_utf8(*extension);
  }
  return out;
}

fs::path choose_download_destination(const fs::path& proposed, const url::Url& url,
                                     const Result<fs::path>& downloads_folder) {
  if (!downloads_folder) return proposed;
  const fs::path& folder = *downloads_folder;
  const std::string name = download_file_name(proposed, url);
  fs::path plain = folder / name;
  if (!exists_following_links(plain)) return plain;
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = folder / numbered_file_name(name, n);
    if (!exists_following_links(candidate)) return candidate;
  }
  // Every name is taken: the plain name, which the shell will not write over.
  return plain;
}

bool on_download_requested(shell::DownloadRequested& event,
                           const Result<fs::path>& downloads_folder) {
  event.destination = choose_download_destination(event.destination, event.url, downloads_folder);
  return true;
}

bool on_download_finished(const shell::DownloadFinished& event, shell::Opener& opener) {
  if (event.success && event.path) (void)opener.reveal_item(*event.path);
  return true;
}

}  // namespace velmaris::app
