// The page scripts of the bridge and of its facilities, embedded from .js
// files at build time (src/shell/bridge/page/). They run in the page's own
// script world, in the top-level frame, at document start, in this order,
// and hold no secret: the invocation key lives only in the bridge's own
// script world, whose script the backend installs with the bridge
// (bridge::Bridge::bridge_world_script()).
#pragma once

#include <string_view>

namespace velmaris::shell {

std::string_view bridge_page_script();     // defines the global object
std::string_view deep_link_page_script();  // attaches the deep-link operations
std::string_view opener_page_script();     // attaches the opener operations and the click hook

}  // namespace velmaris::shell
