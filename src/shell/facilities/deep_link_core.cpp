#include "shell/facilities/deep_link_core.h"

#include <algorithm>
#include <cctype>

namespace velmaris::shell::facilities {

namespace {

bool is_scheme(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

Result<DeepLinkSettings> parse_deep_link_settings(const Json& settings) {
  constexpr const char* kShape =
      R"(deep-link settings must look like {"desktop": {"schemes": ["velmaris"]}})";
  if (settings.is_null()) return make_error("deep-link settings are missing");
  if (!settings.is_object()) return make_error(kShape);
  const auto desktop = settings.find("desktop");
  if (desktop == settings.end() || !desktop->is_object()) return make_error(kShape);
  const auto schemes = desktop->find("schemes");
  if (schemes == desktop->end() || !schemes->is_array() || schemes->empty())
    return make_error(kShape);
  DeepLinkSettings out;
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string()) return make_error(kShape);
    std::string text = scheme.get<std::string>();
    if (!is_scheme(text))
      return make_error("deep-link settings: \"" + text + "\" is not a URL scheme");
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    out.schemes.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> within_link_limit(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& text) { return text.size() > kMaxLinkBytes; });
  return texts;
}

std::optional<std::vector<url::Url>> parse_batch(const std::vector<std::string>& texts) {
  std::vector<url::Url> batch;
  batch.reserve(texts.size());
  for (const auto& text : texts) {
    auto parsed = url::Url::parse(text);
    if (!parsed) return std::nullopt;
    batch.push_back(std::move(parsed).value());
  }
  return batch;
}

void BatchDispatcher::subscribe(Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  std::vector<LinkBatch> kept;
  {
    std::lock_guard lock(mutex_);
    handlers_.push_back(shared);
    kept.swap(kept_);
  }
  for (auto& batch : kept) (*shared)(std::move(batch));
}

void BatchDispatcher::deliver(LinkBatch batch) {
  std::vector<std::shared_ptr<Handler>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (handlers_.empty()) {
      kept_.push_back(std::move(batch));
      return;
    }
    handlers = handlers_;
  }
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (i + 1 == handlers.size()) {
      (*handlers[i])(std::move(batch));
    } else {
      (*handlers[i])(batch);
    }
  }
}

}  // namespace velmaris::shell::facilities
