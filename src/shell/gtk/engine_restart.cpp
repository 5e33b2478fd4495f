#include "shell/gtk/engine_restart.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shell/state_file.h"

namespace velmaris::shell::gtk {

namespace {

// Restarts allowed for one process (one start time, kept across exec).
constexpr int kMaxRestarts = 3;

// The start of the engine's messages for a helper process that ended
// before it reported its process id.
constexpr std::string_view kEarlyDeath = "readPIDFromPeer:";

struct Restart {
  std::vector<std::string> args;  // this launch's command line
  std::filesystem::path record;
  std::string started;  // the process's start time, which exec keeps
  mode_t user_umask;
};

// Field 22 of /proc/self/stat: the process's start time, in clock ticks
// since boot. The command name before it may hold spaces: count from its
// closing parenthesis.
std::string start_time() {
  auto stat = read_small_regular_file("/proc/self/stat", 4096);
  if (!stat) return {};
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return {};
  std::string_view rest = std::string_view(*stat).substr(close + 2);
  for (int field = 3; field < 22; ++field) {
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return {};
    rest.remove_prefix(space + 1);
  }
  return std::string(rest.substr(0, rest.find(' ')));
}

// Counts this restart in the record; false when the process has had its
// share already.
bool count_restart(const Restart& r) {
  int done = 0;
  if (auto text = read_small_regular_file(r.record, 64); text) {
    const std::size_t space = text->find(' ');
    if (space != std::string::npos && text->substr(0, space) == r.started)
      done = std::atoi(text->c_str() + space + 1);
  }
  if (done >= kMaxRestarts) return false;
  const std::string line = r.started + " " + std::to_string(done + 1) + "\n";
  const int fd =
      ::open(r.record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

[[noreturn]] void exec_again(const Restart& r) {
  std::vector<char*> argv;
  for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Nothing of this image is handed on: no descriptor (the bus connection
  // among them, so that the new image can take the application's name),
  // no blocked signal, the user's umask.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::umask(r.user_umask);
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "cannot start again: %s\n", std::strerror(errno));
  std::abort();
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                           gpointer data) {
  const GLogWriterOutput written = g_log_writer_default(level, fields, n_fields, nullptr);
  if ((level & G_LOG_LEVEL_ERROR) == 0) return written;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].length != -1) continue;
    const std::string_view message = static_cast<const char*>(fields[i].value);
    const auto* restart = static_cast<const Restart*>(data);
    if (message.substr(0, kEarlyDeath.size()) == kEarlyDeath && count_restart(*restart)) {
      std::fprintf(stderr, "a web engine process ended while starting: starting again\n");
      exec_again(*restart);
    }
  }
  return written;
}

}  // namespace

void restart_in_place_on_engine_abort(std::filesystem::path record, mode_t user_umask) {
  auto cmdline = read_small_regular_file("/proc/self/cmdline", 1 << 20);
  if (!cmdline || cmdline->empty()) return;
  std::vector<std::string> args;
  for (std::string_view rest = *cmdline; !rest.empty();) {
    const std::size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  auto* restart = new Restart{std::move(args), std::move(record), start_time(), user_umask};
  if (restart->started.empty()) {
    delete restart;
    return;
  }
  g_log_set_writer_func(write_log, restart, [](gpointer p) { delete static_cast<Restart*>(p); });
}

}  // namespace velmaris::shell::gtk
