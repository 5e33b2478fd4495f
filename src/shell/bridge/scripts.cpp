#include "shell/bridge/scripts.h"

namespace velmaris::embedded {
extern const std::string_view bridge_js;
extern const std::string_view deep_link_js;
extern const std::string_view opener_js;
}  // namespace velmaris::embedded

namespace velmaris::shell {

std::string_view bridge_page_script() { return embedded::bridge_js; }
std::string_view deep_link_page_script() { return embedded::deep_link_js; }
std::string_view opener_page_script() { return embedded::opener_js; }

}  // namespace velmaris::shell
