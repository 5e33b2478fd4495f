#include "shell/i18n.h"

#include <libintl.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace velmaris::shell::i18n {

const char* translate(const char* text) { return ::dgettext(kTextDomain, text); }

const char* translate_plural(const char* one, const char* many, unsigned long n) {
  return ::dngettext(kTextDomain, one, many, n);
}

const char* translate(const char* context, const char* text) {
  // How gettext stores a text with a context: "context\004text".
  std::string key = std::string(context) + '\004' + text;
  const char* found = ::dgettext(kTextDomain, key.c_str());
  return found == key.c_str() ? text : found;
}

std::string fill(std::string_view text, std::initializer_list<std::string_view> parts) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;  // the part that a plain "%s" takes
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // "%s", or "%2$s" where a translation puts the parts in another order.
    std::size_t j = i + 1, number = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9' && number < 100)
      number = number * 10 + static_cast<std::size_t>(text[j++] - '0');
    if (j > i + 1) {
      if (j + 1 < text.size() && text[j] == '$' && text[j + 1] == 's' && number >= 1) {
        if (number <= parts.size()) out.append(parts.begin()[number - 1]);
        i = j + 1;
        continue;
      }
    } else if (text[j] == 's') {
      if (next < parts.size()) out.append(parts.begin()[next++]);
      i = j;
      continue;
    }
    out += text[i];
  }
  return out;
}

bool right_to_left() {
  // TRANSLATORS: "default:RTL" for a language written right to left,
  // "default:LTR" otherwise. Not shown.
  return std::string_view(_("default:LTR")) == "default:RTL";
}

std::string document_language() {
  // TRANSLATORS: the language of this translation as a BCP 47 tag ("de",
  // "pt-BR", "zh-CN"). Not shown.
  return _("en");
}

void bind_catalogs() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const auto dir = exe.parent_path();
  for (const auto& candidate : {dir / "locale", dir.parent_path() / "share" / "locale"}) {
    if (std::filesystem::is_directory(candidate, ec)) {
      ::bindtextdomain(kTextDomain, candidate.c_str());
      break;
    }
  }
  // Our catalogs are UTF-8, and so is everything that shows them.
  ::bind_textdomain_codeset(kTextDomain, "UTF-8");
}

}  // namespace velmaris::shell::i18n
