#include "app/commands.h"

#include <optional>
#include <string>

#include "app/navigation.h"
#include "shell/bridge/command_args.h"
#include "support/url.h"

namespace velmaris::app {

namespace {

void open_external(shell::Invocation& call, const CommandTargets& targets) {
  const std::optional<std::string> text = shell::string_arg(call, "url");
  if (!text) return;
  auto url = url::Url::parse(*text);
  if (!url) {
    call.reject(url.error());
    return;
  }
  if (!can_open_externally(*url)) {
    call.reject("Only https and mailto links can be opened.");
    return;
  }
  if (auto opened = targets.opener().open_url(url->href()); !opened) {
    call.reject(opened.error());
    return;
  }
  call.resolve(nullptr);
}

void take_deep_links(shell::Invocation& call, const CommandTargets& targets) {
  std::vector<std::string> links = targets.links().take_all();
  shell::Json answer = shell::Json::array();
  for (auto& link : links) answer.push_back(std::move(link));
  call.resolve(std::move(answer));
}

}  // namespace

bool dispatch_command(shell::Invocation& call, const CommandTargets& targets) {
  const std::string& name = call.command();
  if (name == "open_external") {
    open_external(call, targets);
    return true;
  }
  if (name == "take_deep_links") {
    take_deep_links(call, targets);
    return true;
  }
  return false;
}

bool dispatch(shell::AppHandle app, shell::Invocation& call) {
  return dispatch_command(call,
                          CommandTargets{
                              [&app]() -> PendingLinks& { return app.state<PendingLinks>(); },
                              [&app]() -> shell::Opener& { return app.facility<shell::Opener>(); },
                          });
}

}  // namespace velmaris::app
