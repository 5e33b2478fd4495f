// A window backend without a display: windows that remember the operations
// the application asked of them, in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace velmaris::app::testing {

class RecordingWindow : public shell::WindowImpl {
 public:
  RecordingWindow(shell::AppHandle, shell::WindowSpec spec) : spec_(std::move(spec)) {}

  std::string label() const override { return spec_.label; }
  bool alive() const override { return alive_; }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> show() override { return record("show"); }
  Result<void> set_focus(const std::string& activation_token) override {
    focus_tokens.push_back(activation_token);
    return record("set_focus");
  }
  Result<void> close() override {
    alive_ = false;
    return record("close");
  }
  Result<void> start_dragging() override { return record("start_dragging"); }
  Result<void> toggle_maximize() override { return record("toggle_maximize"); }
  Result<void> toggle_fullscreen() override { return record("toggle_fullscreen"); }
  Result<void> minimize() override { return record("minimize"); }
  Result<void> evaluate_script(std::string) override { return record("evaluate_script"); }
  std::string url() const override { return spec_.url.href(); }

  const shell::WindowSpec& spec() const { return spec_; }

  std::vector<std::string> calls;
  std::vector<std::string> focus_tokens;  // the activation token of every set_focus, in order
  bool fail = false;  // every operation reports an error (and is still recorded)

 private:
  Result<void> record(const char* what) {
    calls.emplace_back(what);
    if (fail) return make_error(std::string(what) + " failed");
    return {};
  }
  shell::WindowSpec spec_;
  bool alive_ = true;
};

class RecordingBackend : public shell::Backend {
 public:
  explicit RecordingBackend(shell::AppHandle app) : app_(std::move(app)) {}
  Result<std::shared_ptr<shell::WindowImpl>> create_window(shell::WindowSpec spec) override {
    if (fail_next) {
      fail_next = false;
      return make_error("cannot create the web view");
    }
    auto window = std::make_shared<RecordingWindow>(app_, std::move(spec));
    windows.push_back(window);
    return std::shared_ptr<shell::WindowImpl>(window);
  }

  std::vector<std::shared_ptr<RecordingWindow>> windows;
  bool fail_next = false;

 private:
  shell::AppHandle app_;
};

// An application built by a test lives, like the real one, until the process
// ends: it is never torn down.
inline void keep_until_exit(shell::App app) {
  static auto* const kept = new std::vector<shell::App>();
  kept->push_back(std::move(app));
}

}  // namespace velmaris::app::testing
