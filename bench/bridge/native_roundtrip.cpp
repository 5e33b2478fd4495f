// Bridge round trip timed on the native side, in the real window: the shell
// with the bridge, the access table of this build and the page scripts
// serves a local page that calls take_deep_links (empty answer) in an
// endless await loop. The command handler stamps each call's arrival; the
// time between two arrivals is one full round trip (answer to the page,
// promise, next call through the bridge's world, message to native code).
// After 200 calls of warm-up, 2000 round trips are measured, the figures are
// printed and the window is closed.
//
//   xvfb-run -a env HOME=$(mktemp -d) <build>/bench/bridge/velmaris-bench-bridge-native [CALLS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/stats.h"
#include "shell/app.h"
#include "shell/bridge/acl.h"
#include "shell/bridge/scripts.h"
#include "shell/context.h"
#include "shell/window.h"
#include "support/url.h"

namespace velmaris::embedded {
extern const std::string_view bench_bridge_page;
}

namespace {

using namespace velmaris;
using bench::percentile;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 200;
int g_calls = 2000;
std::vector<Clock::time_point> g_arrivals;

void report() {
  std::vector<double> us;
  for (std::size_t i = kWarmup + 1; i < g_arrivals.size(); ++i)
    us.push_back(
        std::chrono::duration<double, std::micro>(g_arrivals[i] - g_arrivals[i - 1]).count());
  const double total_s =
      std::chrono::duration<double>(g_arrivals.back() - g_arrivals[kWarmup]).count();
  std::sort(us.begin(), us.end());
  std::printf("bridge round trip, %zu sequential take_deep_links calls (native clock)\n",
              us.size());
  std::printf("  median %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us   %.0f calls/s\n",
              percentile(us, 0.5), percentile(us, 0.9), percentile(us, 0.99), us.back(),
              static_cast<double>(us.size()) / total_s);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_calls = std::max(10, std::atoi(argv[1]));
  g_arrivals.reserve(static_cast<std::size_t>(kWarmup + g_calls + 1));

  auto builder = shell::Builder::create();
  if (!builder) {
    std::fprintf(stderr, "builder: %s\n", builder.error().c_str());
    return 1;
  }
  builder->invoke_handler([](shell::AppHandle app, shell::Invocation& call) {
    if (call.command() != "take_deep_links") return false;
    g_arrivals.push_back(Clock::now());
    call.resolve(shell::Json::array());
    if (g_arrivals.size() == static_cast<std::size_t>(kWarmup + g_calls + 1)) {
      report();
      if (auto window = app.get_window("main")) (void)window->close();
    }
    return true;
  });
  builder->setup([](shell::AppHandle app) -> Result<void> {
    auto address = url::Url::parse("vlmr-local://localhost/index.html");
    if (!address) return address.failure();
    auto window = shell::WindowBuilder(app, "main", *address)
                      .title("Bridge round trip")
                      .inner_size(640, 400)
                      .build();
    if (!window) return window.failure();
    return {};
  });

  shell::BuildContext ctx;
  ctx.product_name = "Velmaris bridge bench";
  ctx.version = "1.0.0";
  ctx.identifier = "app.velmaris.bench.bridge";
  ctx.with_global_object = true;
  auto table = shell::AccessTable::embedded();
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().c_str());
    return 1;
  }
  ctx.acl = std::move(*table);
  ctx.assets.emplace("/index.html", shell::Asset{embedded::bench_bridge_page});
  ctx.global_scripts = {std::string(shell::bridge_page_script()),
                        std::string(shell::deep_link_page_script()),
                        std::string(shell::opener_page_script())};
  auto app = std::move(*builder).build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().c_str());
    return 1;
  }
  auto ended = app->run();
  if (!ended) {
    std::fprintf(stderr, "%s\n", ended.error().c_str());
    return 101;
  }
  std::fflush(nullptr);
  std::_Exit(*ended);
}
