// The page scripts of the bridge and of its facilities, embedded from .js
// files at build time. The shell fills in the launch's invocation key when it
// injects them.
#pragma once

#include <string_view>

namespace velmaris::shell {

std::string_view bridge_page_script();     // defines the global object
std::string_view deep_link_page_script();  // attaches the deep-link operations
std::string_view opener_page_script();     // attaches the opener operations and the click hook

}  // namespace velmaris::shell
