// Deep-link intake: velmaris links from the deep-link facility are queued
// for the page, the main window comes forward and the page is told.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"
#include "support/url.h"

namespace velmaris::app {

// The serialized texts of the links of the "velmaris" scheme in `batch`, in
// batch order; every other link is dropped.
std::vector<std::string> velmaris_links(const std::vector<url::Url>& batch);

// Queues the velmaris links of one batch (one push), then brings the main
// window forward (with `activation_token`, the token of the launch that
// brought the batch) and broadcasts "deep-link" with a null payload. A batch
// without velmaris links, or whose links are all over the queue's limits
// (PendingLinks), changes nothing. Never fails towards the caller.
void queue_deep_links(shell::AppHandle app, std::vector<url::Url> batch,
                      const std::string& activation_token = {});

// Unminimizes, shows and focuses the window "main" when it exists; each
// step's failure is ignored. The focus asks with `activation_token` when
// there is one: the token of the launch this is for, without which a
// compositor that prevents focus stealing leaves the window behind.
void focus_main_window(const shell::AppHandle& app, const std::string& activation_token = {});

// Queues the links this launch was started with and subscribes to later
// batches. The first step of the setup hook.
void start_link_intake(shell::AppHandle app);

// The single-instance hand-off: a later launch brings the window forward,
// with the launch's activation token; its arguments and working directory
// are not used. A later launch that carries links does not come here: the
// desktop is handing links over, and they reach queue_deep_links through the
// deep-link facility alone.
void on_second_launch(shell::AppHandle app, std::vector<std::string> args, std::string cwd,
                      std::string activation_token);

}  // namespace velmaris::app
