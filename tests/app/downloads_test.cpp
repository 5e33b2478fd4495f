#include "app/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recording.h"
#include "temp_dir.h"

namespace velmaris::app {
namespace {

namespace fs = std::filesystem;
using testing::RecordingOpener;
using testing::TempDir;

url::Url parse(const char* text) {
  auto url = url::Url::parse(text);
  EXPECT_TRUE(url) << text;
  return std::move(url).value();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct NamingCase {
  const char* what;
  std::vector<std::string> existing;  // files already in the downloads folder
  std::string proposed;               // the web view's proposed destination
  const char* url;
  std::string expected;  // name chosen inside the downloads folder
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.what; }

class DownloadNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(DownloadNaming, ChoosesAFreeNameInTheDownloadsFolder) {
  const NamingCase& c = GetParam();
  TempDir downloads;
  for (const auto& name : c.existing) downloads.touch(name);

  const fs::path chosen =
      choose_download_destination(fs::path(c.proposed), parse(c.url), downloads.path());

  EXPECT_EQ(chosen.parent_path(), downloads.path());
  EXPECT_EQ(chosen.filename().native(), c.expected);
  for (const auto& name : c.existing) {
    EXPECT_EQ(read_file(downloads.path() / name), "existing") << name << " was touched";
  }
}

const std::string kElsewhere = "/var/tmp/elsewhere/";

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadNaming,
    ::testing::Values(
        NamingCase{"free name", {}, kElsewhere + "report.pdf", "https://x.example/r", "report.pdf"},
        NamingCase{"taken",
                   {"report.pdf"},
                   kElsewhere + "report.pdf",
                   "https://x.example/r",
                   "report (2).pdf"},
        NamingCase{"two taken",
                   {"report.pdf", "report (2).pdf"},
                   kElsewhere + "report.pdf",
                   "https://x.example/r",
                   "report (3).pdf"},
        NamingCase{"a gap is reused",
                   {"report.pdf", "report (3).pdf"},
                   kElsewhere + "report.pdf",
                   "https://x.example/r",
                   "report (2).pdf"},
        NamingCase{"several dots",
                   {"archive.tar.gz"},
                   kElsewhere + "archive.tar.gz",
                   "https://x.example/a",
                   "archive.tar (2).gz"},
        NamingCase{"leading dot",
                   {".profile"},
                   kElsewhere + ".profile",
                   "https://x.example/a",
                   ".profile (2)"},
        NamingCase{
            "no extension", {"notes"}, kElsewhere + "notes", "https://x.example/a", "notes (2)"},
        NamingCase{
            "trailing dot", {"memo."}, kElsewhere + "memo.", "https://x.example/a", "memo (2)."},
        NamingCase{"two leading dots",
                   {"..hidden"},
                   kElsewhere + "..hidden",
                   "https://x.example/a",
                   ". (2).hidden"},
        NamingCase{"name with spaces and brackets",
                   {"a (1).txt"},
                   kElsewhere + "a (1).txt",
                   "https://x.example/a",
                   "a (1) (2).txt"},
        NamingCase{"relative proposal", {}, "report.pdf", "https://x.example/r", "report.pdf"},
        NamingCase{"trailing slash and dot name the same entry",
                   {},
                   kElsewhere + "dl/./",
                   "https://x.example/r",
                   "dl"},
        // No usable last component: the URL's last path segment.
        NamingCase{"bare root", {}, "/", "https://x.example/files/data.csv", "data.csv"},
        NamingCase{"empty proposal", {}, "", "https://x.example/files/data.csv", "data.csv"},
        NamingCase{
            "ends in ..", {}, kElsewhere + "..", "https://x.example/files/data.csv", "data.csv"},
        NamingCase{"only a dot", {}, ".", "https://x.example/files/data.csv", "data.csv"},
        NamingCase{"segment stays percent-encoded",
                   {},
                   "/",
                   "https://x.example/a%20b%2Fc.txt?q",
                   "a%20b%2Fc.txt"},
        NamingCase{"encoded dots are not a parent",
                   {},
                   "/",
                   "https://x.example/..%2f..%2fetc%2fpasswd",
                   "..%2f..%2fetc%2fpasswd"},
        NamingCase{"segment taken too",
                   {"data.csv"},
                   "/",
                   "https://x.example/files/data.csv",
                   "data (2).csv"},
        // Nothing usable at all: the fallback name.
        NamingCase{"URL ends in a slash", {}, "/", "https://x.example/files/", "velmaris-download"},
        NamingCase{"URL without a path", {}, "/", "https://x.example", "velmaris-download"},
        NamingCase{"dot segments resolve away",
                   {},
                   "/",
                   "https://x.example/a/%2e%2E",
                   "velmaris-download"},
        NamingCase{"blob URL", {}, "/", "blob:https://x.example/4f1d-77", "velmaris-download"},
        NamingCase{"data URL", {}, "/", "data:text/plain,hello", "velmaris-download"},
        NamingCase{"fallback taken",
                   {"velmaris-download"},
                   "/",
                   "data:text/plain,hello",
                   "velmaris-download (2)"},
        NamingCase{"empty proposal and a URL ending in a slash",
                   {},
                   "",
                   "https://x.example/",
                   "velmaris-download"},
        // Longer than the file system takes: the stem is shortened.
        NamingCase{"too long",
                   {},
                   kElsewhere + std::string(300, 'a') + ".pdf",
                   "https://x.example/r",
                   std::string(251, 'a') + ".pdf"},
        NamingCase{"longest name taken",
                   {std::string(251, 'a') + ".pdf"},
                   kElsewhere + std::string(251, 'a') + ".pdf",
                   "https://x.example/r",
                   std::string(247, 'a') + " (2).pdf"}));

TEST(DownloadNamingEdges, ProposalWithNulFallsBackToTheUrl) {
  TempDir downloads;
  const std::string proposed("/tmp/ev\0il", 10);
  const fs::path chosen = choose_download_destination(
      fs::path(proposed), parse("https://x.example/safe.bin"), downloads.path());
  EXPECT_EQ(chosen, downloads.path() / "safe.bin");
}

TEST(DownloadNamingEdges, PlainNameIsKeptByteForByteNumberedNameIsValidText) {
  TempDir downloads;
  const std::string name = "r\xff\xfe\xe2\x82.pdf";  // not valid UTF-8
  EXPECT_EQ(choose_download_destination(fs::path("/elsewhere") / name, parse("https://x.example/"),
                                        downloads.path()),
            downloads.path() / name);
  downloads.touch(name);
  EXPECT_EQ(choose_download_destination(fs::path("/elsewhere") / name, parse("https://x.example/"),
                                        downloads.path()),
            downloads.path() / "r\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD (2).pdf");
}

TEST(DownloadNamingEdges, ValidUtf8StaysAsItIs) {
  EXPECT_EQ(numbered_file_name("résumé €.pdf", 12), "résumé € (12).pdf");
  EXPECT_EQ(numbered_file_name("\xF0\x9F\x98\x80.txt", 2), "\xF0\x9F\x98\x80 (2).txt");
  // Overlong and surrogate forms are not valid text.
  EXPECT_EQ(numbered_file_name("\xC0\xAF.txt", 2), "\xEF\xBF\xBD\xEF\xBF\xBD (2).txt");
  EXPECT_EQ(numbered_file_name("\xED\xA0\x80", 2), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD (2)");
}

TEST(DownloadNamingEdges, StatusFollowsSymbolicLinks) {
  TempDir downloads;
  downloads.touch("target.txt");
  // A link to an existing file takes its name; a dangling link does not.
  fs::create_symlink(downloads.path() / "target.txt", downloads.path() / "linked.txt");
  fs::create_symlink(downloads.path() / "gone.txt", downloads.path() / "dangling.txt");
  const auto url = parse("https://x.example/");
  EXPECT_EQ(choose_download_destination("/e/linked.txt", url, downloads.path()),
            downloads.path() / "linked (2).txt");
  EXPECT_EQ(choose_download_destination("/e/dangling.txt", url, downloads.path()),
            downloads.path() / "dangling.txt");
}

TEST(DownloadNamingEdges, AFolderTakesTheName) {
  TempDir downloads;
  fs::create_directory(downloads.path() / "photos");
  EXPECT_EQ(choose_download_destination("/e/photos", parse("https://x.example/"), downloads.path()),
            downloads.path() / "photos (2)");
}

TEST(DownloadNamingEdges, AllNumberedNamesTakenGivesThePlainName) {
  TempDir downloads;
  downloads.touch("report.pdf");
  for (int n = 2; n <= 999; ++n) downloads.touch("report (" + std::to_string(n) + ").pdf");
  const fs::path chosen =
      choose_download_destination("/e/report.pdf", parse("https://x.example/"), downloads.path());
  EXPECT_EQ(chosen, downloads.path() / "report.pdf");
  EXPECT_EQ(read_file(chosen), "existing");
  // One free number is found, however far up.
  fs::remove(downloads.path() / "report (999).pdf");
  EXPECT_EQ(
      choose_download_destination("/e/report.pdf", parse("https://x.example/"), downloads.path()),
      downloads.path() / "report (999).pdf");
}

TEST(DownloadNamingEdges, UnknownDownloadsFolderKeepsTheProposal) {
  const Result<fs::path> unknown = make_error("no home folder");
  EXPECT_EQ(
      choose_download_destination("/some/where/report.pdf", parse("https://x.example/"), unknown),
      fs::path("/some/where/report.pdf"));
  shell::DownloadRequested requested{parse("https://x.example/r.pdf"), "/some/where/r.pdf"};
  EXPECT_TRUE(on_download_requested(requested, unknown));
  EXPECT_EQ(requested.destination, fs::path("/some/where/r.pdf"));
}

TEST(DownloadNamingEdges, AnUnreadableFolderCountsAsFree) {
  // The status query fails for every candidate (a file stands where the
  // folder should be), so the first candidate is chosen.
  TempDir tmp;
  tmp.touch("not-a-folder");
  EXPECT_EQ(choose_download_destination("/e/report.pdf", parse("https://x.example/"),
                                        tmp.path() / "not-a-folder"),
            tmp.path() / "not-a-folder" / "report.pdf");
}

std::string times(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Names longer than the limit lose the end of their stem, never part of a
// character, and keep their extension and number.
TEST(NameShortening, CutsTheStemAtCharacterBoundaries) {
  struct Case {
    const char* what;
    std::string name;
    int number;  // 0: the plain name
    std::size_t limit;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  for (const Case& c : std::vector<Case>{
           {"fits", "report.pdf", 0, 255, "report.pdf"},
           {"fits exactly", std::string(251, 'a') + ".pdf", 0, 255, std::string(251, 'a') + ".pdf"},
           {"ASCII", std::string(300, 'a') + ".pdf", 0, 255, std::string(251, 'a') + ".pdf"},
           {"two-byte characters", times(e_acute, 130) + ".txt", 0, 255,
            times(e_acute, 125) + ".txt"},
           {"three-byte characters", times(euro, 4) + ".txt", 0, 10, times(euro, 2) + ".txt"},
           {"a four-byte character is kept whole or not at all", times(smile, 3), 0, 7, smile},
           {"a byte of no character counts as one",
            "ab\xFF\xFE"
            "cd.x",
            0, 5, "ab\xFF.x"},
           {"no extension", std::string(300, 'n'), 0, 255, std::string(255, 'n')},
           {"leading dot is part of the stem", "." + std::string(300, 'p'), 0, 255,
            "." + std::string(254, 'p')},
           {"an extension without room for the stem is cut with it", "a." + std::string(300, 'b'),
            0, 255, "a." + std::string(253, 'b')},
           {"numbered, ASCII", std::string(251, 'a') + ".txt", 2, 255,
            std::string(247, 'a') + " (2).txt"},
           {"numbered, two-byte characters", times(e_acute, 130) + ".txt", 12, 255,
            times(e_acute, 123) + " (12).txt"},
           {"numbered, invalid bytes repaired first", "\xFF\xFF\xFF.x", 2, 12,
            "\xEF\xBF\xBD\xEF\xBF\xBD (2).x"},
           {"numbered, extension too long", "a." + std::string(300, 'b'), 999, 255,
            "a." + std::string(247, 'b') + " (999)"},
       }) {
    SCOPED_TRACE(c.what);
    const std::string got = c.number == 0 ? fit_file_name(c.name, c.limit)
                                          : numbered_file_name(c.name, c.number, c.limit);
    EXPECT_EQ(got, c.expected);
    EXPECT_LE(got.size(), c.limit);
  }
}

TEST(StemAndExtension, FollowsTheLastComponentRules) {
  struct Case {
    const char* name;
    const char* stem;
    std::optional<std::string> ext;
  };
  for (const Case& c :
       {Case{"report.pdf", "report", "pdf"}, Case{"archive.tar.gz", "archive.tar", "gz"},
        Case{".profile", ".profile", std::nullopt}, Case{"notes", "notes", std::nullopt},
        Case{"memo.", "memo", ""}, Case{"..", "..", std::nullopt}, Case{"..x", ".", "x"},
        Case{".a.b", ".a", "b"}}) {
    const StemAndExtension split = split_file_name(c.name);
    EXPECT_EQ(split.stem, c.stem) << c.name;
    EXPECT_EQ(split.extension, c.ext) << c.name;
  }
}

TEST(DownloadEvents, RequestedMovesTheDestinationAndAllows) {
  TempDir downloads;
  shell::DownloadRequested requested{parse("https://x.example/get?id=1"),
                                     "/home/someone/Desktop/invoice.pdf"};
  EXPECT_TRUE(on_download_requested(requested, downloads.path()));
  EXPECT_EQ(requested.destination, downloads.path() / "invoice.pdf");
}

TEST(DownloadEvents, FinishedRevealsOnlyASuccessfulDownloadWithAPath) {
  RecordingOpener opener;
  const auto url = parse("https://x.example/r.pdf");
  EXPECT_TRUE(on_download_finished({url, fs::path("/d/r.pdf"), true}, opener));
  EXPECT_TRUE(on_download_finished({url, fs::path("/d/failed.pdf"), false}, opener));
  EXPECT_TRUE(on_download_finished({url, std::nullopt, true}, opener));
  EXPECT_EQ(opener.revealed, std::vector<fs::path>{"/d/r.pdf"});

  opener.failure = "file manager unreachable";
  EXPECT_TRUE(on_download_finished({url, fs::path("/d/moved.pdf"), true}, opener));
  EXPECT_EQ(opener.revealed.size(), 2u);
}

// One window's downloads in order: where each started and whether the
// user asked for it, and what the gate answers (allowed, shown when done).
TEST(DownloadGate, PagesOutsideTheServiceGetOneUnaskedDownloadPerDocument) {
  struct Step {
    const char* page;  // "" when the view had no document
    std::uint64_t document;
    bool user_gesture;
    bool allowed;
    bool revealed;
  };
  const char* service = "https://app.velmaris.example/inbox?x=1";
  const char* partner = "https://demo.firebaseapp.com/export";
  const Step steps[] = {
      // The service's own pages: every download, every reveal, as before.
      {service, 1, false, true, true},
      {service, 1, false, true, true},
      {"https://app.velmaris.example:8443/", 1, false, true, false},  // another origin
      // A partner's page: one unasked download per document ...
      {partner, 2, false, true, false},
      {partner, 2, false, false, false},
      {partner, 2, false, false, false},
      // ... until the user asks for one, which is shown when done ...
      {partner, 2, true, true, true},
      {partner, 2, false, true, false},
      {partner, 2, false, false, false},
      // ... or a new document starts.
      {partner, 3, false, true, false},
      {partner, 3, false, false, false},
      {"http://app.velmaris.example/", 4, false, true, false},  // plain http is not the service
      {"", 4, false, false, false},
      {"", 5, true, true, true},
      {service, 6, false, true, true},
  };
  DownloadGate gate(parse("https://app.velmaris.example/"));
  int i = 0;
  for (const Step& step : steps) {
    shell::DownloadOrigin origin;
    if (step.page[0] != '\0') origin.page = parse(step.page);
    origin.document = step.document;
    origin.user_gesture = step.user_gesture;
    EXPECT_EQ(gate.allow(origin), step.allowed) << "step " << i << ": " << step.page;
    EXPECT_EQ(gate.may_reveal(origin), step.revealed) << "step " << i << ": " << step.page;
    ++i;
  }
}

}  // namespace
}  // namespace velmaris::app
