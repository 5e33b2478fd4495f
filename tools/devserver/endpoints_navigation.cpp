// Endpoints for the navigation tests.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "endpoints.h"

namespace velmaris::devserver {
namespace {

// /__redirect-later?to=<url>&after=<ms>: a 302 to <url> that leaves only
// after <ms> milliseconds (at most 60000), for redirects that must arrive
// after something else happened in the page.
const Endpoint kRedirectLater{
    "/__redirect-later", [](Call& call) {
      auto to = call.query_value("to");
      if (!to || to->empty()) {
        call.text(400, "text/plain", "missing ?to=\n");
        return;
      }
      const long after = std::strtol(call.query_value("after").value_or("0").c_str(), nullptr, 10);
      call.redirect(302, *to);
      if (after <= 0) return;
      SoupServerMessage* msg = call.msg;
      soup_server_message_pause(msg);
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(std::min(after, 60000L)),
          [](gpointer data) -> gboolean {
            soup_server_message_unpause(static_cast<SoupServerMessage*>(data));
            return G_SOURCE_REMOVE;
          },
          g_object_ref(msg), g_object_unref);
    }};

}  // namespace
}  // namespace velmaris::devserver
