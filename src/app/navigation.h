// Which navigations the main window may load, and which links go to the
// desktop's default browser or mail client instead.
#pragma once

#include <string>
#include <vector>

#include "shell/facilities/opener.h"
#include "support/url.h"

namespace velmaris::app {

// Hosts the window may show over https: the exact hosts, and every host
// that ends with one of the suffixes (each begins with ".", so only
// subdomains match).
struct AllowList {
  std::vector<std::string> exact_hosts;
  std::vector<std::string> suffixes;
};

// The allow-list of this build: the sign-in partner's main domain and the
// host of `web_origin` as exact hosts; the partner domains as suffixes.
AllowList make_allow_list(const url::Url& web_origin);

// True exactly for https and mailto URLs: the ones that may be handed to the
// desktop for opening.
bool can_open_externally(const url::Url& url);

// Returns true to let the web view load `url`. Web and mail links that the
// window must not load are handed to `opener` (its failure is ignored) and
// refused; every other scheme is refused silently.
bool decide_navigation(const url::Url& url, const AllowList& allow, shell::Opener& opener);

}  // namespace velmaris::app
