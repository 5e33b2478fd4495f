// The URL opener: the desktop's default handler for a URL, the file manager
// for a file. Registered with its defaults it also hooks link clicks that ask
// for a new window (its page script).
//
// Page commands ("plugin:opener|<command>"), all real, though the access
// table grants none of them:
//   open_url {url}              -> null; the default handler of the scheme
//   open_path {path}            -> null; the default handler of the file type
//   reveal_item_in_dir {path}   -> null; the file shown in its folder
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/app.h"

namespace velmaris::shell {

class Opener : public Facility {
 public:
  // Opens `url` with the user's default handler for its scheme. Answers
  // after the desktop reported whether it could hand the URL over.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Opens an existing file or folder with its default handler.
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  // Shows the file in the file manager, selected in its folder. Fails when
  // the path does not resolve to an existing file.
  virtual Result<void> reveal_item(const std::filesystem::path& path) = 0;
  // As reveal_item, without waiting for the file manager: fails only when the
  // path does not resolve to an existing file; the file manager's answer (or
  // the folder opened instead when it has none) comes later and is dropped.
  // For the main thread, which must not wait on another program.
  virtual Result<void> start_reveal_item(const std::filesystem::path& path) {
    return reveal_item(path);
  }
};

std::unique_ptr<Opener> make_opener();

}  // namespace velmaris::shell
