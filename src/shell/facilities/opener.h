// The URL opener: the desktop's default handler for a URL, the file manager
// for a file. Registered with its defaults it also hooks link clicks that ask
// for a new window (its page script).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/app.h"

namespace velmaris::shell {

class Opener : public Facility {
 public:
  // Opens `url` with the user's default handler for its scheme.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Shows the file in the file manager, selected in its folder. Fails when
  // the path does not resolve to an existing file.
  virtual Result<void> reveal_item(const std::filesystem::path& path) = 0;
};

std::unique_ptr<Opener> make_opener();

}  // namespace velmaris::shell
