#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands.h"
#include "app/context.h"
#include "app/intake.h"
#include "app/pending_links.h"
#include "app/setup.h"
#include "shell/context.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/opener.h"
#include "shell/facilities/single_instance.h"

namespace velmaris::app {

namespace {

// Writes `message` and a line feed to standard error and ends the process
// with status 101.
[[noreturn]] void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // Other threads (the shell's workers) may still run: leave without running
  // static destructors under their feet.
  std::_Exit(101);
}

[[noreturn]] void fail_running(std::string_view what) {
  fatal("error while running Velmaris: " + std::string(what));
}

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  std::optional<Result<shell::BuildContext>> result;
};

void* produce_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->result.emplace(make_build_context());
  } catch (const std::exception& e) {
    job->result.emplace(make_error(e.what()));
  } catch (...) {
    job->result.emplace(make_error("unknown error"));
  }
  return nullptr;
}

// Produces the configuration on a short-lived thread with a large stack and
// waits for it.
shell::BuildContext build_context_on_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) fatal("unable to create thread with 8MiB stack");
  const bool created = pthread_attr_setstacksize(&attr, kConfigStack) == 0 &&
                       pthread_create(&thread, &attr, produce_config, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    fatal("failed to produce the build configuration: " +
          (job.result ? job.result->error() : std::string("no result")));
  }
  return std::move(*job.result).value();
}

}  // namespace

void run() { run(RunOptions{}); }

void run(RunOptions options) {
  auto created = shell::Builder::create();
  if (!created) fatal("error while creating the application: " + created.error());
  shell::Builder builder = std::move(*created);

  builder.plugin(shell::make_single_instance(on_second_launch))
      .plugin(shell::make_deep_link())
      .plugin(shell::make_opener());
  if (options.extra_facility) builder.plugin(std::move(options.extra_facility));
  builder.manage<PendingLinks>()
      .invoke_handler(dispatch)
      .setup([origin = std::move(options.web_origin)](shell::AppHandle app) -> Result<void> {
        return setup_main_window(std::move(app), origin,
                                 [](const std::string& message) { fatal(message); });
      })
      .on_failure([](const std::string& what) { fail_running(what); });

  shell::BuildContext context = build_context_on_thread();

  auto app = options.headless ? std::move(builder).build_headless(std::move(context))
                              : std::move(builder).build(std::move(context));
  if (!app) fail_running(app.error());
  auto ended = app->run();
  if (!ended) fail_running(ended.error());
  std::fflush(nullptr);
  // The loop has ended: the last window is gone, or this launch was handed
  // over. WebKit's helper processes end with us; leave without running
  // static destructors of the toolkit.
  std::_Exit(*ended);
}

}  // namespace velmaris::app
