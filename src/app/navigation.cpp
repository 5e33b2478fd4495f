#include "app/navigation.h"

#include <string_view>

#include "velmaris/build_config.h"

namespace velmaris::app {

AllowList make_allow_list(const url::Url& web_origin) {
  namespace cfg = build_config;
  AllowList allow;
  allow.exact_hosts.emplace_back(cfg::kGoogleDomain);
  if (auto host = web_origin.host()) allow.exact_hosts.emplace_back(*host);
  for (const char* domain : {cfg::kGoogleDomain, cfg::kGoogleStaticDomain, cfg::kGoogleApiDomain,
                             cfg::kHostingDomain, cfg::kPaymentDomain}) {
    allow.suffixes.push_back(std::string(".") + domain);
  }
  return allow;
}

bool can_open_externally(const url::Url& url) {
  const std::string_view scheme = url.scheme();
  return scheme == "https" || scheme == "mailto";
}

namespace {

bool host_allowed(std::string_view host, const AllowList& allow) {
  for (const auto& exact : allow.exact_hosts) {
    if (host == exact) return true;
  }
  for (const auto& suffix : allow.suffixes) {
    if (host.size() >= suffix.size() && host.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

bool HandOffLimit::take() {
  const Clock::time_point now = now_();
  while (!recent_.empty() && now - recent_.front() >= kPeriod) recent_.pop_front();
  if (recent_.size() >= kMaxUnasked) return false;
  recent_.push_back(now);
  return true;
}

bool decide_navigation(const url::Url& url, bool user_gesture, const AllowList& allow,
                       shell::Opener& opener, HandOffLimit& limit) {
  const std::string_view scheme = url.scheme();
  if (scheme == "blob" || scheme == "data") return true;
  if (scheme == "https") {
    if (auto host = url.host(); host && host_allowed(*host, allow)) return true;
  }
  if (scheme == "about") return true;
  if ((can_open_externally(url) || scheme == "http") && (user_gesture || limit.take())) {
    (void)opener.open_url(url.href());
  }
  return false;
}

}  // namespace velmaris::app
