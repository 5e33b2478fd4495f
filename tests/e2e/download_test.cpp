// Downloads: files land in the Downloads folder under a free name, never over
// an existing file, never half-written under their final name, and are shown
// in the file manager once they are complete.
//
// The Downloads folder is the harness' private $HOME/Downloads (its private
// user-dirs.dirs names it). The file manager, the notification service and
// the dock are stand-ins on the test's private session bus that log every
// call or signal they get.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace velmaris::e2e {
namespace {

using Names = std::vector<std::string>;
using NameSet = std::set<std::string>;

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << "cannot write " << file;
}

// What the development service sends for /__download/<name>?size=N.
std::string generated(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

double now_ms() {
  using namespace std::chrono;
  return static_cast<double>(
             duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

std::set<std::string> folder_entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Entries created, removed and renamed in one folder, as inotify reports them.
class FolderEvents {
 public:
  struct Event {
    uint32_t mask;
    std::string name;
  };

  explicit FolderEvents(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
      throw HarnessError("cannot watch " + dir.string());
  }
  ~FolderEvents() { ::close(fd_); }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  const std::vector<Event>& events() {
    alignas(inotify_event) char buffer[8192];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        events_.push_back(Event{ev->mask, ev->len ? std::string(ev->name) : std::string()});
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return events_;
  }

  std::string describe() {
    std::string out;
    for (const Event& e : events()) {
      const char* what = (e.mask & IN_CREATE)       ? "create"
                         : (e.mask & IN_DELETE)     ? "delete"
                         : (e.mask & IN_MOVED_FROM) ? "moved-from"
                                                    : "moved-to";
      out += std::string("  ") + what + " " + e.name + "\n";
    }
    return out;
  }

 private:
  int fd_;
  std::vector<Event> events_;
};

// The JSON lines of a stand-in's log.
std::vector<Json> json_lines(const fs::path& log) {
  std::vector<Json> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    lines.push_back(Json::parse(line, nullptr, false));
  return lines;
}

class Downloads : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start_stand_in("file-manager", {VELMARIS_E2E_FAKE_FILE_MANAGER, reveal_log().string()},
                   file_manager_delay());
    start_stand_in("notifications", {VELMARIS_E2E_FAKE_NOTIFICATIONS, notification_log().string()});
    start_stand_in("dock", {VELMARIS_E2E_FAKE_DOCK, dock_log().string()});
  }
  // How long the stand-in file manager takes to answer (ms; 0: at once).
  virtual int file_manager_delay() const { return 0; }

  void start_stand_in(const std::string& name, std::vector<std::string> argv, int delay_ms = 0) {
    const fs::path ready = h().work() / (name + ".ready");
    argv.push_back(ready.string());
    if (delay_ms > 0) argv.push_back(std::to_string(delay_ms));
    h().spawn(argv);
    wait_until([&] { return fs::exists(ready); }, "the stand-in " + name + " on the session bus");
  }

  fs::path reveal_log() { return h().work() / "file-manager.jsonl"; }
  fs::path notification_log() { return h().work() / "notifications.jsonl"; }
  fs::path dock_log() { return h().work() / "dock.jsonl"; }

  // Every call the file manager got.
  std::vector<Json> reveals() {
    std::vector<Json> calls;
    std::ifstream in(reveal_log());
    for (std::string line; std::getline(in, line);)
      calls.push_back(Json::parse(line, nullptr, false));
    return calls;
  }

  std::vector<Json> wait_for_reveals(size_t count) {
    std::vector<Json> calls;
    wait_until([&] { return (calls = reveals()).size() >= count; },
               std::to_string(count) + " call(s) to the file manager");
    return calls;
  }

  // The files the app showed, one per call, as local paths.
  std::vector<std::string> revealed_paths() {
    std::vector<std::string> paths;
    for (const Json& call : reveals()) {
      EXPECT_EQ(call["method"], "ShowItems") << call.dump();
      EXPECT_EQ(call["uris"].size(), 1u) << call.dump();
      for (const Json& p : call["paths"])
        paths.push_back(p.is_string() ? p.get<std::string>() : "(not a file)");
    }
    return paths;
  }

  void wait_for_file(const fs::path& file, size_t size) {
    try {
      wait_until(
          [&] {
            std::error_code ec;
            return fs::file_size(file, ec) == size && !ec;
          },
          "the download " + file.filename().string());
    } catch (const HarnessError& e) {
      std::string seen;
      for (const auto& n : folder_entries(h().downloads_dir())) seen += "  " + n + "\n";
      throw HarnessError(std::string(e.what()) + "\nDownloads holds:\n" + seen + "app stderr:\n" +
                         h().app().err());
    }
  }

  std::string canonical(const std::string& name) {
    return fs::canonical(h().downloads_dir() / name).string();
  }
};

struct Landing {
  const char* how;       // the way the page starts the download
  const char* name;      // the name the download asks for
  const char* occupied;  // where it lands when the name (and "(2)" for the report) is taken
  std::string bytes;     // what the file holds afterwards
};

std::vector<Landing> landings() {
  return {
      {"attachment response", "report.pdf", "report (3).pdf", generated(5000)},
      {"<a download> link", "notes.txt", "notes (2).txt",
       read_bytes(Harness::pages_dir() / "downloads/notes-source.txt")},
      {"blob: link", "data.csv", "data (2).csv", "id,value\n1,blob\n"},
  };
}

TEST_F(Downloads, EachKindLandsUnderItsNameAndIsShown) {
  h().serve_root("downloads/three.html");
  h().launch();
  std::vector<std::string> expected_paths;
  for (const Landing& l : landings()) {
    SCOPED_TRACE(l.how);
    wait_for_file(h().downloads_dir() / l.name, l.bytes.size());
    EXPECT_EQ(read_bytes(h().downloads_dir() / l.name), l.bytes);
    expected_paths.push_back(canonical(l.name));
  }
  wait_for_reveals(3);
  EXPECT_EQ(sorted(revealed_paths()), sorted(expected_paths));
  // The display's launch context gave each one a startup id (X11) or an
  // activation token (Wayland), with which the file manager may come to the
  // front.
  for (const Json& call : reveals())
    EXPECT_FALSE(call["startup_id"].get<std::string>().empty()) << call.dump();
  // Only the finished files: no temporary file is left behind.
  EXPECT_EQ(folder_entries(h().downloads_dir()), (NameSet{"data.csv", "notes.txt", "report.pdf"}));
}

TEST_F(Downloads, TakenNamesAreNumberedAndExistingFilesKeepTheirBytes) {
  std::map<std::string, std::string> existing = {
      {"report.pdf", "the first report\n"},
      {"report (2).pdf", std::string("the second report\0with a NUL\n", 28)},
      {"notes.txt", "older notes\n"},
      {"data.csv", "id,value\n0,older\n"},
  };
  for (const auto& [name, bytes] : existing) write_bytes(h().downloads_dir() / name, bytes);

  h().serve_root("downloads/three.html");
  h().launch();
  std::vector<std::string> expected_paths;
  std::set<std::string> expected_entries;
  for (const auto& [name, bytes] : existing) expected_entries.insert(name);
  for (const Landing& l : landings()) {
    SCOPED_TRACE(l.how);
    wait_for_file(h().downloads_dir() / l.occupied, l.bytes.size());
    EXPECT_EQ(read_bytes(h().downloads_dir() / l.occupied), l.bytes);
    expected_paths.push_back(canonical(l.occupied));
    expected_entries.insert(l.occupied);
  }
  wait_for_reveals(3);
  EXPECT_EQ(sorted(revealed_paths()), sorted(expected_paths));
  for (const auto& [name, bytes] : existing)
    EXPECT_EQ(read_bytes(h().downloads_dir() / name), bytes) << name << " was changed";
  EXPECT_EQ(folder_entries(h().downloads_dir()), expected_entries);
}

// A plain link (no download attribute) to an attachment: the file is saved,
// the page that had the link stays in the window.
TEST_F(Downloads, LinkToAnAttachmentSavesItAndKeepsThePage) {
  h().serve_root("downloads/top-level.html");
  h().launch();
  const Report ready = h().wait_for_report("ready");
  wait_for_file(h().downloads_dir() / "top-level.bin", 2000);
  EXPECT_EQ(read_bytes(h().downloads_dir() / "top-level.bin"), generated(2000));
  wait_for_reveals(1);
  EXPECT_EQ(revealed_paths(), Names{canonical("top-level.bin")});
  const double saved = now_ms();
  h().wait_for_report(
      [&](const Report& r) {
        return r.kind() == "alive" && r.body["doc"] == ready.body["doc"] && r.time_ms > saved;
      },
      "a heartbeat of the page after the download");
  for (const Report& r : h().reports()) {
    EXPECT_NE(r.kind(), "pagehide") << r.raw.dump();
    if (r.kind() == "ready") {
      EXPECT_EQ(r.body["doc"], ready.body["doc"]) << "the page was loaded again";
    }
  }
}

// A dangling symbolic link under the chosen name points out of the folder:
// the name counts as free (nothing is there to look at), but the finished
// file must neither replace the link nor be written through it.
TEST_F(Downloads, DanglingLinkUnderTheNameIsNeitherReplacedNorFollowed) {
  const fs::path outside = h().home() / "outside" / "report.pdf";
  fs::create_directories(outside.parent_path());
  fs::create_symlink(outside, h().downloads_dir() / "report.pdf");
  FolderEvents folder(h().downloads_dir());
  h().serve_root("downloads/three.html");
  h().launch();
  // The other two land as usual.
  for (const Landing& l : landings()) {
    if (std::string(l.name) == "report.pdf") continue;
    wait_for_file(h().downloads_dir() / l.name, l.bytes.size());
  }
  // The report's private file is written and then cleared away.
  try {
    wait_until(
        [&] {
          std::string temp;
          for (const auto& e : folder.events()) {
            if ((e.mask & IN_CREATE) && e.name.rfind(".report.pdf.", 0) == 0 && temp.empty())
              temp = e.name;
            if (!temp.empty() && e.name == temp && (e.mask & (IN_DELETE | IN_MOVED_FROM)))
              return true;
          }
          return false;
        },
        "the report's download to end");
  } catch (const HarnessError& e) {
    throw HarnessError(std::string(e.what()) + "\nfolder events:\n" + folder.describe());
  }
  wait_for_reveals(2);
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)))
      << "the download was written through the link";
  EXPECT_TRUE(fs::is_symlink(h().downloads_dir() / "report.pdf"));
  EXPECT_EQ(fs::read_symlink(h().downloads_dir() / "report.pdf"), outside);
  EXPECT_EQ(sorted(revealed_paths()), sorted({canonical("notes.txt"), canonical("data.csv")}));
  EXPECT_EQ(folder_entries(h().downloads_dir()), (NameSet{"data.csv", "notes.txt", "report.pdf"}))
      << folder.describe();
}

// Suggested names with "..", "/" or nothing usable: every file still lands
// directly inside the Downloads folder.
TEST_F(Downloads, NamesThatPointElsewhereStayInTheFolder) {
  h().serve_root("downloads/unsafe-names.html");
  h().launch();
  const std::set<std::uintmax_t> sizes = {101, 102, 103, 104};
  std::map<std::uintmax_t, std::string> landed;  // size -> name
  try {
    wait_until(
        [&] {
          landed.clear();
          for (const auto& entry : fs::directory_iterator(h().downloads_dir())) {
            std::error_code ec;
            const auto size = entry.file_size(ec);
            const std::string name = entry.path().filename().string();
            // A hidden name is a download still on its way (its private file).
            if (!ec && sizes.count(size) && name.front() != '.') landed[size] = name;
          }
          return landed.size() == sizes.size();
        },
        "four downloads in the folder");
  } catch (const HarnessError& e) {
    std::string seen;
    for (const auto& n : folder_entries(h().downloads_dir())) seen += "  " + n + "\n";
    throw HarnessError(std::string(e.what()) + "\nDownloads holds:\n" + seen + "app stderr:\n" +
                       h().app().err());
  }
  for (const auto& [size, name] : landed) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(h().downloads_dir() / name)));
    EXPECT_EQ(read_bytes(h().downloads_dir() / name), generated(size));
  }
  EXPECT_EQ(folder_entries(h().downloads_dir()).size(), 4u);
  // ".." names nothing: the file takes the last segment of its address.
  EXPECT_EQ(landed[103], "third.bin");
  for (const fs::path& p : {h().home() / "escape-1.txt", h().downloads_dir() / "sub",
                            fs::path("/tmp/escape-4.txt"), h().home() / "tmp"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  const std::string folder = fs::canonical(h().downloads_dir()).string();
  for (const std::string& path : (wait_for_reveals(4), revealed_paths()))
    EXPECT_EQ(fs::path(path).parent_path().string(), folder) << path;
}

// The server drops the connection half-way through the announced length,
// with or without having announced "Connection: close" (after which the
// HTTP stack takes the short body as complete: the app must not).
class InterruptedDownload : public Downloads, public ::testing::WithParamInterface<const char*> {};

TEST_P(InterruptedDownload, LeavesNoFileAndIsNotShown) {
  FolderEvents folder(h().downloads_dir());
  h().serve_root(GetParam());
  h().launch();
  // The download is written somewhere in the folder, and that file goes away
  // again when the connection drops.
  std::string written;
  try {
    wait_until(
        [&] {
          for (const auto& e : folder.events()) {
            if ((e.mask & IN_CREATE) && written.empty()) written = e.name;
            if (!written.empty() && e.name == written && (e.mask & (IN_DELETE | IN_MOVED_FROM)))
              return true;
          }
          return false;
        },
        "the interrupted download to be cleared away");
  } catch (const HarnessError& e) {
    throw HarnessError(std::string(e.what()) + "\nfolder events:\n" + folder.describe() +
                       "app stderr:\n" + h().app().err());
  }
  EXPECT_NE(written, "broken.bin") << "the download was written under its final name";
  EXPECT_EQ(folder_entries(h().downloads_dir()), NameSet{}) << folder.describe();
  h().wait_for_request([](const Request& r) { return r.path == "/__download-interrupted"; },
                       "the interrupted download's request");

  // A download that succeeds afterwards is the only one shown.
  h().serve_root("downloads/after.html");
  wait_for_file(h().downloads_dir() / "after.bin", 1000);
  wait_for_reveals(1);
  EXPECT_EQ(revealed_paths(), Names{canonical("after.bin")});
  EXPECT_EQ(folder_entries(h().downloads_dir()), NameSet{"after.bin"}) << folder.describe();
  for (const auto& e : folder.events())
    EXPECT_FALSE((e.mask & IN_MOVED_TO) && e.name == "broken.bin") << folder.describe();
}

INSTANTIATE_TEST_SUITE_P(Cut, InterruptedDownload,
                         ::testing::Values("downloads/interrupted.html",
                                           "downloads/interrupted-close.html"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "Dropped"
                                                              : "DroppedAfterAnnouncingClose");
                         });

// Files saved under a name the app had to make up or shorten, as landed:
// name -> bytes. Waits until `count` finished files (no private ones) stand
// in the folder.
std::map<std::string, std::string> wait_for_landed(Harness& h, size_t count) {
  std::map<std::string, std::string> landed;
  try {
    wait_until(
        [&] {
          landed.clear();
          for (const auto& entry : fs::directory_iterator(h.downloads_dir())) {
            const std::string name = entry.path().filename().string();
            if (name.front() != '.') landed[name] = read_bytes(entry.path());
          }
          return landed.size() >= count;
        },
        std::to_string(count) + " downloads in the folder");
  } catch (const HarnessError& e) {
    std::string seen;
    for (const auto& n : folder_entries(h.downloads_dir())) seen += "  " + n + "\n";
    throw HarnessError(std::string(e.what()) + "\nDownloads holds:\n" + seen + "app stderr:\n" +
                       h.app().err());
  }
  return landed;
}

std::string repeat(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// A blob: link without a name gives no name at all: the file is called
// "velmaris-download".
TEST_F(Downloads, WithoutAUsableNameTheFileIsCalledVelmarisDownload) {
  write_bytes(h().downloads_dir() / "velmaris-download", "older\n");
  h().serve_root("downloads/unusable-names.html");
  h().launch();
  const auto landed = wait_for_landed(h(), 2);
  EXPECT_EQ(landed,
            (std::map<std::string, std::string>{{"velmaris-download", "older\n"},
                                                {"velmaris-download (2)", "made by the page\n"}}));
  wait_for_reveals(1);
  EXPECT_EQ(revealed_paths(), Names{canonical("velmaris-download (2)")});
}

// Names longer than the file system's 255 bytes lose the end of their stem
// at a character boundary; extension and number stay. Each is a real file
// with the downloaded bytes, and is shown.
TEST_F(Downloads, LongNamesAreShortenedToFitTheFileSystem) {
  const std::string taken =
      std::string(251, 'b') + ".pdf";  // 255 bytes; its "(2)" form would need 259
  write_bytes(h().downloads_dir() / taken, "older\n");
  h().serve_root("downloads/long-names.html");
  h().launch();
  const std::map<std::string, std::string> expected = {
      {std::string(255, 'a'), generated(301)},
      {repeat("\xC3\xA9", 125) + ".txt", generated(302)},
      {repeat("\xE6\x96\x87", 83) + ".pdf", generated(303)},
      {std::string(247, 'b') + " (2).pdf", generated(304)},
      {taken, "older\n"},
  };
  const auto landed = wait_for_landed(h(), expected.size());
  EXPECT_EQ(landed, expected);
  std::vector<std::string> shown;
  for (const auto& [name, bytes] : expected) {
    if (name != taken) shown.push_back(canonical(name));
  }
  wait_for_reveals(4);
  EXPECT_EQ(sorted(revealed_paths()), sorted(shown));
}

// The folder that user-dirs.dirs names was removed: it is made again and the
// download lands in it.
TEST_F(Downloads, ARemovedDownloadsFolderIsMadeAgain) {
  fs::remove_all(h().downloads_dir());
  h().serve_root("downloads/top-level.html");
  h().launch();
  wait_for_file(h().downloads_dir() / "top-level.bin", 2000);
  EXPECT_EQ(read_bytes(h().downloads_dir() / "top-level.bin"), generated(2000));
  wait_for_reveals(1);
  EXPECT_EQ(revealed_paths(), Names{canonical("top-level.bin")});
}

// A download that fails is reported in a desktop notification that names the
// file and says why, under the application's identity.
struct Failure {
  const char* name;
  const char* page;
  bool blocked_folder;       // user-dirs.dirs names a folder that cannot be made
  const char* file;          // the name the notification gives
  const char* reason_words;  // words of the reason
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

class FailedDownload : public Downloads, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedDownload, IsShownInANotification) {
  const Failure& f = GetParam();
  if (f.blocked_folder) {
    // A file stands where a folder on the way should be.
    write_bytes(h().home() / "blocked", "a file\n");
    write_bytes(h().xdg_config_home() / "user-dirs.dirs",
                "XDG_DOWNLOAD_DIR=\"$HOME/blocked/Downloads\"\n");
  }
  h().serve_root(f.page);
  h().launch();
  std::vector<Json> shown;
  wait_until([&] { return !(shown = json_lines(notification_log())).empty(); }, "a notification");
  ASSERT_EQ(shown.size(), 1u);
  const Json& n = shown[0];
  EXPECT_EQ(n["summary"], "Download failed") << n.dump();
  const std::string body = n["body"].get<std::string>();
  EXPECT_NE(body.find(std::string("\u201C") + f.file + "\u201D"), std::string::npos) << body;
  EXPECT_NE(body.find(f.reason_words), std::string::npos) << body;
  EXPECT_EQ(n["desktop_entry"], "app.velmaris.desktop") << n.dump();
  EXPECT_TRUE(reveals().empty());
  if (!f.blocked_folder) {
    EXPECT_EQ(folder_entries(h().downloads_dir()), NameSet{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, FailedDownload,
    ::testing::Values(Failure{"DroppedConnection", "downloads/interrupted.html", false,
                              "broken.bin", "connection"},
                      Failure{"FolderCannotBeMade", "downloads/top-level.html", true,
                              "top-level.bin", "Downloads folder could not be found or created"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// A page saves six files at once without any user action. The service's
// own page gets all six, each shown in the file manager, as always; a
// partner's page (anyone can publish one on the hosting domain) gets one,
// not shown, and the five others are refused. The service's page it then
// goes to downloads and shows again.
struct Flood {
  const char* name;
  const char* page;
  const char* host;      // where the six downloads come from
  std::size_t saved;     // of the six
  std::size_t revealed;  // of the six
};

class DownloadFlood : public Downloads, public ::testing::WithParamInterface<Flood> {};

TEST_P(DownloadFlood, OnlyTheServicesOwnPageSavesAndShowsFilesUnasked) {
  const Flood& f = GetParam();
  h().serve_root(f.page);
  h().launch();
  for (int i = 1; i <= 6; ++i) {
    const std::string path = "/__download/flood-" + std::to_string(i) + ".bin";
    h().wait_for_request([&](const Request& r) { return r.host == f.host && r.path == path; },
                         "the request for " + path);
  }
  if (f.saved == 6) {
    for (int i = 1; i <= 6; ++i)
      wait_for_file(h().downloads_dir() / ("flood-" + std::to_string(i) + ".bin"), 1000);
    wait_for_reveals(6);
  } else {
    // The service's page that follows: its download is saved and shown,
    // after every one of the six was decided.
    wait_for_file(h().downloads_dir() / "after-flood.bin", 1000);
    wait_for_reveals(1);
  }
  std::size_t saved = 0, revealed = 0;
  for (const std::string& name : folder_entries(h().downloads_dir()))
    if (name.rfind("flood-", 0) == 0) ++saved;
  for (const std::string& path : revealed_paths())
    if (fs::path(path).filename().string().rfind("flood-", 0) == 0) ++revealed;
  EXPECT_EQ(saved, f.saved) << ::testing::PrintToString(folder_entries(h().downloads_dir()));
  EXPECT_EQ(revealed, f.revealed) << ::testing::PrintToString(revealed_paths());
  // Refused downloads raise no failure notice.
  EXPECT_EQ(json_lines(notification_log()), std::vector<Json>{});
}

INSTANTIATE_TEST_SUITE_P(Pages, DownloadFlood,
                         ::testing::Values(Flood{"Service", "downloads/flood.html",
                                                 "app.velmaris.example", 6, 6},
                                           Flood{"Partner", "downloads/to-partner-flood.html",
                                                 "demo.firebaseapp.com", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Four downloads fail at once: one notice on the desktop counts them, and
// names the file only, shortened, with no words of the server's.
TEST_F(Downloads, FailuresTogetherAreOneNoticeThatNamesTheFileShortened) {
  h().serve_root("downloads/failures.html");
  h().launch();
  std::map<unsigned, Json> live;  // desktop id -> its last Notify
  wait_until(
      [&] {
        live.clear();
        for (const Json& line : json_lines(notification_log())) {
          const unsigned id = line["id"].get<unsigned>();
          if (line["method"] == "Notify") live[id] = line;
          if (line["method"] == "CloseNotification") live.erase(id);
        }
        return live.size() == 1 && live.begin()->second["summary"] == "4 downloads failed";
      },
      "one notice of four failed downloads");
  for (const Json& line : json_lines(notification_log())) {
    if (line["method"] != "Notify") continue;
    const std::string body = line["body"].get<std::string>();
    EXPECT_EQ(body.find("and-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("app.velmaris.example"), std::string::npos) << body;
    EXPECT_NE(body.find("\u201D was not saved: the connection"), std::string::npos) << body;
    // The name: at most 48 characters, in quotes.
    const std::size_t open = body.find("\u201C"), close = body.find("\u201D");
    ASSERT_NE(open, std::string::npos) << body;
    ASSERT_NE(close, std::string::npos) << body;
    const std::string name = body.substr(open + 3, close - open - 3);
    std::size_t chars = 0;
    for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
    EXPECT_LE(chars, 48u) << name;
  }
}

// Quitting while a download runs (Ctrl+Q, or closing the window) cancels it
// and removes its private file before the process ends; no notification.
class QuitDuringADownload : public Downloads, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuitDuringADownload, LeavesNothingBehind) {
  h().start_window_manager();
  h().serve_root("downloads/held.html");
  h().launch();
  const WindowId window = h().wait_for_window("Velmaris");
  // The service holds the download at half: wait until that half is written.
  std::string partial;
  wait_until(
      [&] {
        for (const auto& entry : fs::directory_iterator(h().downloads_dir())) {
          std::error_code ec;
          const std::string name = entry.path().filename().string();
          if (name.rfind(".held.bin.", 0) == 0 && entry.file_size(ec) >= 524288 && !ec)
            partial = name;
        }
        return !partial.empty();
      },
      "the held download's first half in its private file");
  if (std::string(GetParam()) == "close") {
    h().close_window(window);
  } else {
    h().key(GetParam(), window);
  }
  const ExitStatus status = h().app().wait();
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << h().app().err();
  EXPECT_EQ(folder_entries(h().downloads_dir()), NameSet{}) << "left behind after " << GetParam();
  EXPECT_TRUE(json_lines(notification_log()).empty())
      << "a download cancelled by quitting is no failure";
  EXPECT_TRUE(reveals().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitDuringADownload, ::testing::Values("ctrl+q", "close"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "CtrlQ" : "CloseTheWindow");
                         });

// While downloads run the dock shows their number and combined progress on
// the app's icon; both go when the last one has ended.
TEST_F(Downloads, ProgressShowsOnTheDockIcon) {
  h().serve_root("downloads/progress.html");
  h().launch();
  // Two downloads of 400,000 bytes, held at 100,000 and 300,000: one half.
  auto both_held = [](const Json& u) {
    return u.value("count", 0) == 2 && u.value("count-visible", false) &&
           u.value("progress-visible", false) && std::abs(u.value("progress", 0.0) - 0.5) < 0.002;
  };
  wait_until(
      [&] {
        for (const Json& u : json_lines(dock_log()))
          if (both_held(u)) return true;
        return false;
      },
      "the dock to show two downloads at one half");
  for (const Json& u : json_lines(dock_log()))
    EXPECT_EQ(u["app_uri"], "application://app.velmaris.desktop.desktop") << u.dump();
  const RunResult released = h().run({"curl", "--silent", "--show-error", "--fail",
                                      Harness::service_url("/__release?token=progress")});
  ASSERT_TRUE(released.status.success()) << released.err;
  wait_for_file(h().downloads_dir() / "quarter.bin", 400000);
  wait_for_file(h().downloads_dir() / "three-quarters.bin", 400000);
  wait_until(
      [&] {
        const auto updates = json_lines(dock_log());
        return !updates.empty() && !updates.back().value("count-visible", true) &&
               !updates.back().value("progress-visible", true);
      },
      "the dock's count and progress to be cleared");
}

// The file manager takes 3 s to answer (as one that starts cold does): the
// window goes on answering the page meanwhile.
class SlowFileManager : public Downloads {
 protected:
  int file_manager_delay() const override { return 3000; }
};

TEST_F(SlowFileManager, TheRevealDoesNotHoldTheWindow) {
  h().serve_root("downloads/responsive.html");
  h().launch();
  const double asked = wait_for_reveals(1)[0]["received_ms"].get<double>();
  h().wait_for_report(
      [&](const Report& r) {
        return r.kind() == "answer" && r.time_ms > asked + 500 && r.time_ms < asked + 2500;
      },
      "the page's bridge calls answered while the file manager has not answered yet");
  EXPECT_EQ(revealed_paths(), Names{canonical("quick.bin")});
  for (const Report& r : h().reports()) EXPECT_NE(r.kind(), "error") << r.raw.dump();
}

}  // namespace
}  // namespace velmaris::e2e
