// The URL opener: the desktop's default handler for a URL, the file manager
// for a file. Registered with its defaults it also hooks link clicks that ask
// for a new window (its page script).
//
// Page commands ("plugin:opener|<command>"), all real, though the access
// table grants none of them:
//   open_url {url}              -> null; the default handler of the scheme
//   open_path {path}            -> null; the default handler of the file type
//   reveal_item_in_dir {path}   -> null once the file is shown in its folder
#pragma once

#include <filesystem>
#include <functional>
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
  // What became of a reveal: done, or why not.
  using RevealDone = std::function<void(Result<void>)>;
  // Shows the file in the file manager, selected in its folder, without
  // waiting for it: when the file manager answers with an error, or not at
  // all, the containing folder is opened instead. `done` gets the outcome
  // once it is known, from the calling thread's main context; before this
  // returns when the path does not resolve to an existing file.
  virtual void reveal_item(const std::filesystem::path& path, RevealDone done) = 0;
};

std::unique_ptr<Opener> make_opener();

}  // namespace velmaris::shell
