#include "app/intake.h"

namespace velmaris::app {

std::vector<std::string> velmaris_links(const std::vector<url::Url>& batch) {
  std::vector<std::string> kept;
  for (const auto& link : batch) {
    if (link.scheme() == "velmaris") kept.push_back(link.href());
  }
  return kept;
}

}  // namespace velmaris::app
