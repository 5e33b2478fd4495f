// The parts of the deep-link facility that need no running application: its
// settings, the all-or-nothing parsing of a batch, and the hand-over of
// batches to subscribers (kept until the first one subscribes).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/json.h"
#include "support/result.h"
#include "support/url.h"

namespace velmaris::shell::facilities {

struct DeepLinkSettings {
  std::vector<std::string> schemes;  // lower case, as claimed on the desktop
};

// Reads {"desktop": {"schemes": ["velmaris", ...]}}. Anything else (missing,
// not an object, no scheme, a scheme that is not a valid URL scheme) is an
// error. Other members are ignored.
Result<DeepLinkSettings> parse_deep_link_settings(const Json& settings);

// The longest link text that reaches the application or a page, in bytes.
// No link of this application comes near it; a longer one is dropped where
// it arrives, so that neither the queue nor the page's "deep-link://new-url"
// event nor the launch's current links ever carry it.
inline constexpr std::size_t kMaxLinkBytes = 64u << 10;

// `texts` without the ones longer than kMaxLinkBytes, in order.
std::vector<std::string> within_link_limit(std::vector<std::string> texts);

// Parses every text as an absolute URL. None when any text does not parse:
// a batch is delivered whole or not at all.
std::optional<std::vector<url::Url>> parse_batch(const std::vector<std::string>& texts);

// The links of one later launch, all parsed, in the order the launch gave
// them, with that launch's activation token (LaterLaunch): the subscriber
// that brings the window forward for the links spends it.
struct LinkBatch {
  std::vector<url::Url> links;
  std::string activation_token;
};

// Hands batches to subscribers in arrival order. Batches that arrive while
// nobody has subscribed are kept and go to the first subscriber when it
// subscribes, so that no link is lost between start-up and subscription.
class BatchDispatcher {
 public:
  using Handler = std::function<void(LinkBatch)>;
  void subscribe(Handler handler);
  void deliver(LinkBatch batch);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Handler>> handlers_;
  std::vector<LinkBatch> kept_;
};

}  // namespace velmaris::shell::facilities
