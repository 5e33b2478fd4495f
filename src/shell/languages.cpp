#include "shell/languages.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace velmaris::shell {

namespace {

bool all_of(std::string_view text, int (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return test(static_cast<unsigned char>(c)) != 0;
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The script subtag that a locale modifier stands for, or the variant it
// is ("valencia"); empty for modifiers that say nothing about the language
// ("euro").
struct Modifier {
  std::string script, variant;
};

Modifier modifier_subtags(std::string_view modifier) {
  static constexpr std::pair<std::string_view, std::string_view> kScripts[] = {
      {"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}, {"arabic", "Arab"}};
  const std::string m = lower(modifier);
  for (const auto& [name, script] : kScripts) {
    if (m == name) return {std::string(script), {}};
  }
  if (m == "valencia") return {{}, m};
  return {};
}

// The tag for a locale name, or empty.
std::string tag_for(std::string_view name) {
  if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return "en-US";
  const std::optional<LocaleName> locale = parse_locale_name(name);
  if (!locale) return {};
  const Modifier subtags = modifier_subtags(locale->modifier);
  std::string tag = lower(locale->language);
  if (!subtags.script.empty()) tag += "-" + subtags.script;
  if (!locale->territory.empty()) tag += "-" + upper(locale->territory);
  if (!subtags.variant.empty()) tag += "-" + subtags.variant;
  return tag;
}

}  // namespace

std::optional<LocaleName> parse_locale_name(std::string_view name) {
  LocaleName locale;
  if (auto at = name.find('@'); at != std::string_view::npos) {
    locale.modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    locale.codeset = name.substr(dot + 1);
    name = name.substr(0, dot);
  }
  locale.language = name;
  if (auto bar = name.find('_'); bar != std::string_view::npos) {
    locale.language = name.substr(0, bar);
    locale.territory = name.substr(bar + 1);
    if (locale.territory.empty()) return std::nullopt;
  }
  const std::string_view language = locale.language, territory = locale.territory;
  if (language.size() < 2 || language.size() > 3 || !all_of(language, std::isalpha))
    return std::nullopt;
  const bool region = (territory.size() == 2 && all_of(territory, std::isalpha)) ||
                      (territory.size() == 3 && all_of(territory, std::isdigit));
  if (!territory.empty() && !region) return std::nullopt;
  return locale;
}

std::vector<std::string> preferred_languages(const char* const* names) {
  std::vector<std::string> out;
  for (; names != nullptr && *names != nullptr; ++names) {
    std::string tag = tag_for(*names);
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end())
      out.push_back(std::move(tag));
  }
  if (out.empty()) out.emplace_back("en-US");
  return out;
}

}  // namespace velmaris::shell
