// The deep-link facility: the links this launch was started with, and the
// batches that later launches hand to the running instance.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/app.h"
#include "support/url.h"

namespace velmaris::shell {

class DeepLink : public Facility {
 public:
  using Handler = std::function<void(std::vector<url::Url>)>;
  // The links of this launch: none, or a batch. Asking does not consume them.
  virtual Result<std::optional<std::vector<url::Url>>> get_current() = 0;
  // Calls `handler` for every later batch, all of whose texts parsed.
  virtual void on_open_url(Handler handler) = 0;
};

std::unique_ptr<DeepLink> make_deep_link();

}  // namespace velmaris::shell
