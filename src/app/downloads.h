// Where downloads started in the page are saved: the downloads folder,
// under the suggested name made unique with a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "shell/facilities/opener.h"
#include "shell/window.h"
#include "support/result.h"
#include "support/url.h"

namespace velmaris::app {

inline constexpr std::string_view kFallbackDownloadName = "velmaris-download";

// The file name for a download: the last component of the proposed
// destination when it is an ordinary name; else the URL's last path segment
// (still percent-encoded) when it is non-empty; else "velmaris-download".
// Never empty, ".", "..", and never holds "/" or NUL.
std::string download_file_name(const std::filesystem::path& proposed, const url::Url& url);

// Splits a file name into stem and extension as numbered names need them.
// No extension (std::nullopt) for "..", a name without ".", or one whose only
// "." is its first character; otherwise the text after the last "." (possibly
// empty).
struct StemAndExtension {
  std::string stem;
  std::optional<std::string> extension;
};
StemAndExtension split_file_name(std::string_view name);

// `name` within `limit` bytes, byte for byte when it fits. A longer name
// keeps its extension and loses the end of its stem, cut at a character
// boundary; an extension that leaves no room for the stem is cut with it.
std::string fit_file_name(std::string_view name, std::size_t limit);

// "stem (n).ext", with stem and extension made valid UTF-8 (invalid bytes
// become U+FFFD), within `limit` bytes as fit_file_name() shortens.
std::string numbered_file_name(std::string_view name, int number,
                               std::size_t limit = std::numeric_limits<std::size_t>::max());

// Where a requested download goes. With no downloads folder the proposal
// stays; otherwise the first of "<name>", "<stem> (2)<suffix>" ...
// "<stem> (999)<suffix>" in the folder that does not exist (a failing status
// query counts as free), or the plain name when all are taken. Each of them
// shortened to the folder's file-name limit.
std::filesystem::path choose_download_destination(
    const std::filesystem::path& proposed, const url::Url& url,
    const Result<std::filesystem::path>& downloads_folder);

// Downloads that no user action asked for, for one window. The service's
// own pages download as they like and every download they finish is shown
// in the file manager. Any other page (a partner's page, which anyone can
// publish on the allowed hosting domain) gets one download that the user did
// not ask for per document; further ones are refused until the user asks for
// one again (the browsers' "multiple downloads" question, answered no), and
// only a download the user asked for is shown in the file manager.
// Used on the main thread only.
class DownloadGate {
 public:
  explicit DownloadGate(url::Url web_origin) : web_origin_(std::move(web_origin)) {}
  // Whether a requested download from `origin` may go ahead (counts it).
  bool allow(const shell::DownloadOrigin& origin);
  // Whether a finished download from `origin` may be shown.
  bool may_reveal(const shell::DownloadOrigin& origin) const;

 private:
  bool from_service(const shell::DownloadOrigin& origin) const;

  url::Url web_origin_;
  // The document whose one unasked download went ahead.
  std::optional<std::uint64_t> unasked_in_;
};

// The two events of the window's download handler. Both always answer true.
bool on_download_requested(shell::DownloadRequested& event,
                           const Result<std::filesystem::path>& downloads_folder);
bool on_download_finished(const shell::DownloadFinished& event, shell::Opener& opener);

}  // namespace velmaris::app
