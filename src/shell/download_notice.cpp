#include "shell/download_notice.h"

#include "shell/i18n.h"

#include "support/utf8.h"

namespace velmaris::shell {

std::string shortened_name(std::string_view name, std::size_t max_chars) {
  const std::string text = repair_utf8(name);
  if (max_chars == 0) return {};
  std::size_t pos = 0, chars = 0, cut = 0;
  while (pos < text.size()) {
    if (chars == max_chars - 1) cut = pos;
    if (!next_code_point(text, pos)) break;
    if (++chars > max_chars) return text.substr(0, cut) + "\u2026";
  }
  return text;
}

FailedDownloadNotice::Text FailedDownloadNotice::failed(std::string_view name,
                                                        std::string_view reason) {
  const Clock::time_point now = now_();
  if (count_ == 0 || now - last_ >= kTogether) count_ = 0;
  ++count_;
  last_ = now;
  Text text;
  if (count_ == 1) {
    text.title = _("Download failed");
  } else {
    // TRANSLATORS: "%s" is how many downloads failed in a row (two or more).
    text.title = i18n::fill(P_("%s download failed", "%s downloads failed", count_),
                            {std::to_string(count_)});
  }
  // TRANSLATORS: the first "%s" is the file's name, the second why it was
  // not saved (a phrase of its own here).
  text.body = i18n::fill(_("“%s” was not saved: %s."),
                         {shortened_name(name, kMaxNameChars), std::string(reason)});
  return text;
}

}  // namespace velmaris::shell
