// Small real implementations of the shell's interfaces that remember what
// the application asked of them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/facilities/opener.h"

namespace velmaris::app::testing {

// An opener that records every URL and path it is given; fails with
// `failure` when set.
class RecordingOpener : public shell::Opener {
 public:
  std::string name() const override { return "opener"; }
  Result<void> initialize(shell::AppHandle, const shell::Json&) override { return {}; }
  Result<void> open_url(std::string_view url) override {
    opened.emplace_back(url);
    if (failure) return make_error(*failure);
    return {};
  }
  Result<void> open_path(const std::filesystem::path& path) override {
    opened_paths.push_back(path);
    if (failure) return make_error(*failure);
    return {};
  }
  void reveal_item(const std::filesystem::path& path, RevealDone done) override {
    revealed.push_back(path);
    done(failure ? Result<void>(make_error(*failure)) : Result<void>());
  }

  std::vector<std::string> opened;
  std::vector<std::filesystem::path> opened_paths;
  std::vector<std::filesystem::path> revealed;
  std::optional<std::string> failure;
};

// One page call; remembers how it was answered.
class RecordedCall : public shell::Invocation {
 public:
  RecordedCall(std::string command, shell::Json args)
      : command_(std::move(command)), args_(std::move(args)) {}
  const std::string& command() const override { return command_; }
  const shell::Json& args() const override { return args_; }
  const std::string& window_label() const override { return label_; }
  void resolve(shell::Json value) override {
    ++answers;
    resolved = std::move(value);
  }
  void reject(std::string error) override {
    ++answers;
    rejected = std::move(error);
  }
  // The test keeps the call until it is answered.
  std::shared_ptr<shell::Invocation> answer_later() override {
    return {std::shared_ptr<RecordedCall>(), this};
  }

  int answers = 0;
  std::optional<shell::Json> resolved;
  std::optional<std::string> rejected;

 private:
  std::string command_;
  shell::Json args_;
  std::string label_ = "main";
};

}  // namespace velmaris::app::testing
