#include "app/downloads.h"

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/download_file.h"
#include "support/utf8.h"

namespace velmaris::app {

namespace fs = std::filesystem;

namespace {

// The last component of a path when it is an ordinary name. Trailing "/" and
// "." components are skipped, as they name the same entry; a path that ends
// in ".." or is only a root has no file name.
std::optional<std::string> last_component(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find_last_of('/');
    const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (part.empty() || part == ".") {
      path = rest;
      continue;
    }
    if (!shell::is_plain_file_name(part)) return std::nullopt;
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
    if (shell::is_plain_file_name(last)) return last;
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

namespace {

// stem + middle + suffix in at most `limit` bytes: the stem is cut at a
// character boundary. When the suffix leaves no room for a character of the
// stem, it is no real extension: stem and suffix are cut as one.
std::string fit_parts(std::string_view stem, std::string_view middle, std::string_view suffix,
                      std::size_t limit) {
  const std::size_t fixed = middle.size() + suffix.size();
  if (stem.size() + fixed <= limit) return std::string(stem).append(middle).append(suffix);
  if (fixed < limit) {
    if (const std::string_view kept = utf8_prefix(stem, limit - fixed); !kept.empty()) {
      return std::string(kept).append(middle).append(suffix);
    }
  }
  const std::string whole = std::string(stem).append(suffix);
  const std::size_t room = limit > middle.size() ? limit - middle.size() : 0;
  return std::string(utf8_prefix(whole, room)).append(middle);
}

std::string suffix_of(const std::optional<std::string>& extension) {
  return extension ? "." + *extension : std::string();
}

}  // namespace

std::string fit_file_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  const auto [stem, extension] = split_file_name(name);
  return fit_parts(stem, "", suffix_of(extension), limit);
}

std::string numbered_file_name(std::string_view name, int number, std::size_t limit) {
  const auto [stem, extension] = split_file_name(name);
  const std::string middle = " (" + std::to_string(number) + ")";
  return fit_parts(repair_utf8(stem), middle,
                   suffix_of(extension ? std::optional(repair_utf8(*extension)) : std::nullopt),
                   limit);
}

fs::path choose_download_destination(const fs::path& proposed, const url::Url& url,
                                     const Result<fs::path>& downloads_folder) {
  if (!downloads_folder) return proposed;
  const fs::path& folder = *downloads_folder;
  const std::string name = download_file_name(proposed, url);
  // Every candidate fits the folder's file system, so that "nothing is
  // there" never stands for "the name is too long".
  const std::size_t limit = shell::file_name_limit(folder);
  fs::path plain = folder / fit_file_name(name, limit);
  if (!exists_following_links(plain)) return plain;
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = folder / numbered_file_name(name, n, limit);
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
  // Best effort: a reveal that fails changes nothing for the download.
  if (event.success && event.path) opener.reveal_item(*event.path, [](Result<void>) {});
  return true;
}

bool DownloadGate::from_service(const shell::DownloadOrigin& origin) const {
  return origin.page && origin.page->scheme() == "https" &&
         origin.page->origin() == web_origin_.origin();
}

bool DownloadGate::allow(const shell::DownloadOrigin& origin) {
  if (from_service(origin)) return true;
  if (origin.user_gesture) {
    unasked_in_.reset();
    return true;
  }
  if (unasked_in_ == origin.document) return false;
  unasked_in_ = origin.document;
  return true;
}

bool DownloadGate::may_reveal(const shell::DownloadOrigin& origin) const {
  return from_service(origin) || origin.user_gesture;
}

}  // namespace velmaris::app
