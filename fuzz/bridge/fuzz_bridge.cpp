// Feeds arbitrary bytes to the bridge as messages posted by a page, then
// broadcasts an event: every input must get exactly one answer that is a
// valid envelope, and nothing may crash.
//
//   nice -n 10 build/fuzz/fuzz/bridge/fuzz_bridge -max_total_time=600 \
//       -dict=fuzz/bridge/bridge.dict fuzz/bridge/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/bridge/acl.h"
#include "shell/bridge/bridge.h"

// The fuzz build does not run the resolver; the table is made below.
namespace velmaris::embedded {
extern const std::string_view resolved_access_table;
const std::string_view resolved_access_table{"{}"};
}  // namespace velmaris::embedded

namespace {

using velmaris::shell::Invocation;
using velmaris::shell::Json;
namespace bridge = velmaris::shell::bridge;

constexpr const char* kKey = "0123456789abcdefghij";

class Host final : public bridge::Host {
 public:
  bool app_command(Invocation& call) override {
    if (call.command() == "take_deep_links") {
      call.resolve(Json::array());
      return true;
    }
    if (call.command() == "open_external") {
      (void)call.args().dump(-1, ' ', false, Json::error_handler_t::replace);
      call.reject("Only https and mailto links can be opened.");
      return true;
    }
    return false;
  }
  bool facility_command(std::string_view, Invocation&) override { return false; }
  bool is_local(const velmaris::url::Url& address) const override {
    return address.scheme() == "vlmr-local";
  }
};

class Page final : public bridge::Page {
 public:
  std::string window_label() const override { return "main"; }
  std::string webview_label() const override { return "main"; }
  velmaris::Result<void> start_dragging() override { return {}; }
  velmaris::Result<void> toggle_maximize() override { return {}; }
  void run_in_bridge_world(std::string script) override { delivered += script.size(); }
  std::size_t delivered = 0;
};

const velmaris::shell::AccessTable& table() {
  static const velmaris::shell::AccessTable t = [] {
    Json entries = Json::array({{{"context", "local"}, {"windows", {"main"}}},
                                {{"context", "remote"},
                                 {"url", "https://app.velmaris.example/*"},
                                 {"windows", {"main"}}}});
    Json allowed;
    for (const char* name : {"open_external", "plugin:event|listen", "plugin:event|unlisten",
                             "plugin:window|internal_toggle_maximize",
                             "plugin:window|start_dragging", "take_deep_links"})
      allowed[name] = entries;
    auto compiled = velmaris::shell::AccessTable::from_resolved({{"allowed", allowed}});
    if (!compiled) std::abort();
    return std::move(*compiled);
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  static bridge::Bridge core(table(), kKey, host);
  Page page;
  std::string_view message(reinterpret_cast<const char*>(data), size);
  int answers = 0;
  core.handle_message(page, message, [&](std::string envelope) {
    ++answers;
    Json parsed = Json::parse(envelope, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("ok")) std::abort();
  });
  if (answers != 1) std::abort();
  core.emit("deep-link", nullptr);
  core.page_closed(page);
  return 0;
}
