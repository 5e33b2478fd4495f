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

// "lang[_TERRITORY][.codeset][@modifier]" as a tag, or empty.
std::string tag_for(std::string_view name) {
  if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return "en-US";
  std::string_view modifier;
  if (auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string_view language = name, territory;
  if (auto bar = name.find('_'); bar != std::string_view::npos) {
    language = name.substr(0, bar);
    territory = name.substr(bar + 1);
    if (territory.empty()) return {};
  }
  if (language.size() < 2 || language.size() > 3 || !all_of(language, std::isalpha)) return {};
  const bool region = (territory.size() == 2 && all_of(territory, std::isalpha)) ||
                      (territory.size() == 3 && all_of(territory, std::isdigit));
  if (!territory.empty() && !region) return {};
  const Modifier subtags = modifier_subtags(modifier);
  std::string tag = lower(language);
  if (!subtags.script.empty()) tag += "-" + subtags.script;
  if (!territory.empty()) tag += "-" + upper(territory);
  if (!subtags.variant.empty()) tag += "-" + subtags.variant;
  return tag;
}

}  // namespace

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
