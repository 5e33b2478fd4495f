// Desktop notifications under the application's own identity.
#pragma once

#include <string_view>

namespace velmaris::shell {

// Shows a notification through the application's GApplication (the one the
// single-instance facility registered on the session bus); a later one with
// the same `id` replaces it. Dropped without a word when the application is
// not on a session bus.
void show_notification(std::string_view id, std::string_view title, std::string_view body);

}  // namespace velmaris::shell
