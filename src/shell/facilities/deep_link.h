// The deep-link facility: the links this launch was started with, and the
// batches that later launches hand to the running instance.
//
// On Linux the desktop entry claims the schemes (MimeType=x-scheme-handler/…)
// and passes links after a dedicated option: "Exec=velmaris --open-url %U".
// Only the arguments after that option are links. The links of this launch
// are its "current" links; links of later launches reach the running
// instance through the single-instance facility's hand-off, are announced to
// pages as the event "deep-link://new-url" (a JSON array of the link texts),
// and are delivered to subscribers as parsed batches, a batch only when every
// text parses. Links longer than 64 KiB are dropped on arrival, from the
// current links and from every later batch alike. Batches that arrive before anyone subscribed are
// kept for the first subscriber.
//
// Page commands ("plugin:deep-link|<command>"), each real on this desktop:
//   get_current                  -> array of link texts, or null
//   is_registered {protocol}     -> whether our desktop entry is the
//                                   desktop's default handler of the scheme
//   register {protocol}          -> makes it the default handler
//   unregister {protocol}        -> resets the scheme's user association
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/facilities/deep_link_core.h"
#include "support/url.h"

namespace velmaris::shell {

class DeepLink : public Facility {
 public:
  using Handler = std::function<void(facilities::LinkBatch)>;
  // The links of this launch: none, or a batch. Asking does not consume them.
  // An error when one of them is not a URL.
  virtual Result<std::optional<std::vector<url::Url>>> get_current() = 0;
  // Calls `handler` for every later batch, all of whose texts parsed, on the
  // main thread, with the activation token of the launch that brought it.
  virtual void on_open_url(Handler handler) = 0;
  // The schemes claimed, from the facility settings.
  virtual const std::vector<std::string>& schemes() const = 0;
};

std::unique_ptr<DeepLink> make_deep_link();

// The desktop's handler registration of `scheme` for the desktop entry
// "<identifier>.desktop" (errors carry readable texts).
Result<bool> scheme_handler_is_default(const std::string& identifier, const std::string& scheme);
Result<void> set_scheme_handler(const std::string& identifier, const std::string& scheme);
Result<void> reset_scheme_handler(const std::string& identifier, const std::string& scheme);

}  // namespace velmaris::shell
