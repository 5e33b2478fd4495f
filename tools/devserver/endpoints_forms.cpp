// A place to send forms to: /__form/<page> answers every method with the
// page <page> of the pages folder. A form sent to it (any method but GET and
// HEAD) gets the status named in <state>/form-status.<host> (200 when the
// file is absent); a GET of the same address always gets 200. Every request
// is in the request log with its method, so a test counts what was sent.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "endpoints.h"

namespace velmaris::devserver {
namespace {

unsigned form_status(const std::string& host) {
  std::ifstream in(settings().state / ("form-status." + host));
  unsigned status = 0;
  if (in >> status && status >= 100 && status <= 599) return status;
  return 200;
}

const Endpoint kForm{"/__form/", [](Call& call) {
                       const std::string name = call.path.substr(std::string("/__form/").size());
                       if (name.empty() || name.find("..") != std::string::npos) {
                         call.text(400, "text/plain", "use /__form/<page>\n");
                         return;
                       }
                       std::ifstream in(settings().pages / name, std::ios::binary);
                       if (!in) {
                         call.text(404, "text/plain", "not found: " + name + "\n");
                         return;
                       }
                       std::ostringstream page;
                       page << in.rdbuf();
                       const bool sent = call.method != "GET" && call.method != "HEAD";
                       call.text(sent ? form_status(call.host) : 200, "text/html; charset=utf-8",
                                 page.str());
                     }};

}  // namespace
}  // namespace velmaris::devserver
