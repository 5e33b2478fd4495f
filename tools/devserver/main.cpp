// velmaris-devserver: the local development service. Serves a folder of pages
// over https for every host name, records what pages report, and offers a few
// endpoints that tests and the demo need.
//
//   velmaris-devserver --pages DIR --state DIR --cert PEM --key PEM [--port N] [--any]
//
// It listens on 127.0.0.1 and ::1 (every address with --any), writes
// <state>/ready once it accepts connections, logs every request to
// <state>/requests.jsonl and every POST /__report to <state>/reports.jsonl.
// "/" of host H serves the page named in <state>/root.H (a path under the
// pages folder), else the one in <state>/root, else index.html; with the
// status named in <state>/status.H (e.g. 503) instead of 200 while that file
// exists.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "endpoints.h"

namespace velmaris::devserver {
namespace {

namespace fs = std::filesystem;

Settings g_settings;

struct Route {
  std::string path;
  Handler handler;
};

std::vector<Route>& routes() {
  static std::vector<Route> table;
  return table;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string strip_port(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    auto end = host.find(']');
    return end == std::string::npos ? host : host.substr(0, end + 1);
  }
  auto colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

std::optional<std::string> read_first_line(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".xhtml", "application/xhtml+xml; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
  };
  auto it = types.find(lower(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Resolves a request path inside the pages folder; nullopt when it escapes
// the folder or names nothing.
std::optional<fs::path> resolve_page(const std::string& request_path) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(g_settings.pages, ec);
  if (ec) return std::nullopt;
  std::string rel = request_path;
  while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
  fs::path candidate = fs::weakly_canonical(root / rel, ec);
  if (ec) return std::nullopt;
  auto [r, c] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  if (r != root.end()) return std::nullopt;
  if (fs::is_directory(candidate, ec)) candidate /= "index.html";
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

void serve_file(Call& call, const fs::path& file, unsigned status = 200) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    call.text(404, "text/plain", "not found\n");
    return;
  }
  std::ostringstream data;
  data << in.rdbuf();
  call.text(status, content_type_for(file), data.str());
}

void serve_static(Call& call) {
  std::string path = call.path;
  unsigned status = 200;
  if (path == "/") {
    auto page = read_first_line(g_settings.state / ("root." + call.host));
    if (!page) page = read_first_line(g_settings.state / "root");
    path = page ? "/" + *page : "/index.html";
    if (auto code = read_first_line(g_settings.state / ("status." + call.host))) {
      if (unsigned n = static_cast<unsigned>(std::atoi(code->c_str())); n >= 100 && n <= 599)
        status = n;
    }
  }
  auto file = resolve_page(path);
  if (!file) {
    call.text(404, "text/plain", "not found: " + path + "\n");
    return;
  }
  serve_file(call, *file, status);
}

void handle(SoupServer* server, SoupServerMessage* msg, const char* path, GHashTable* query,
            gpointer) {
  Call call{server, msg, soup_server_message_get_method(msg), path ? path : "/", {}, {}};
  call.host = lower(strip_port(call.header("Host")));
  if (query) {
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, query);
    while (g_hash_table_iter_next(&it, &key, &value))
      call.query.emplace(static_cast<const char*>(key),
                         value ? static_cast<const char*>(value) : "");
  }
  GUri* uri = soup_server_message_get_uri(msg);
  const char* raw_query = uri ? g_uri_get_query(uri) : nullptr;
  if (call.path != "/__requests" && call.path != "/__reports") {
    append_jsonl("requests.jsonl", {{"method", call.method},
                                    {"host", call.host},
                                    {"path", call.path},
                                    {"query", raw_query ? raw_query : ""},
                                    {"user_agent", call.header("User-Agent")},
                                    {"referer", call.header("Referer")},
                                    {"accept_language", call.header("Accept-Language")},
                                    {"time", now_ms()}});
  }
  // Pages on any host may report to any other host.
  call.add_header("Access-Control-Allow-Origin", "*");
  // Nothing is cached, unless the request asks for a page that may be (a
  // query "cacheable"): the back/forward cache keeps only such pages.
  call.add_header("Cache-Control",
                  call.query_value("cacheable") ? "private, max-age=600" : "no-store");
  if (call.method == "OPTIONS") {
    call.add_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    call.add_header("Access-Control-Allow-Headers", "*");
    call.text(204, "text/plain", "");
    return;
  }
  for (const Route& route : routes()) {
    bool prefix = !route.path.empty() && route.path.back() == '/';
    if (call.path == route.path || (prefix && call.path.rfind(route.path, 0) == 0)) {
      route.handler(call);
      return;
    }
  }
  if (call.method != "GET" && call.method != "HEAD") {
    call.text(405, "text/plain", "method not allowed\n");
    return;
  }
  serve_static(call);
}

int usage() {
  std::cerr << "usage: velmaris-devserver --pages DIR --state DIR --cert PEM --key PEM "
               "[--port N] [--any]\n";
  return 2;
}

}  // namespace

const Settings& settings() { return g_settings; }

Endpoint::Endpoint(std::string path, Handler handler) {
  routes().push_back(Route{std::move(path), std::move(handler)});
}

double now_ms() {
  using namespace std::chrono;
  return static_cast<double>(
             duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

char content_byte(std::uint64_t index) { return static_cast<char>('a' + index % 26); }

void append_jsonl(const std::string& file_name, const nlohmann::json& record) {
  std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  fs::path file = g_settings.state / file_name;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

std::optional<std::string> Call::query_value(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::string Call::header(const char* name) const {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return value ? value : "";
}

std::string Call::body() const {
  SoupMessageBody* b = soup_server_message_get_request_body(msg);
  if (!b) return {};
  g_autoptr(GBytes) bytes = soup_message_body_flatten(b);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data ? std::string(data, size) : std::string();
}

void Call::text(unsigned status, std::string_view content_type, std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  std::string type(content_type);
  soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void Call::json(unsigned status, const nlohmann::json& value) {
  text(status, "application/json",
       value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Call::redirect(unsigned status, const std::string& location) {
  soup_server_message_set_redirect(msg, status, location.c_str());
}

void Call::add_header(const char* name, const std::string& value) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), name, value.c_str());
}

}  // namespace velmaris::devserver

int main(int argc, char** argv) {
  using namespace velmaris::devserver;
  std::string cert, key;
  unsigned port = 443;
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) return {};
      return argv[++i];
    };
    if (arg == "--pages")
      g_settings.pages = value();
    else if (arg == "--state")
      g_settings.state = value();
    else if (arg == "--cert")
      cert = value();
    else if (arg == "--key")
      key = value();
    else if (arg == "--any")
      any = true;
    else if (arg == "--port") {
      try {
        port = static_cast<unsigned>(std::stoul(value()));
      } catch (const std::exception&) {
        return usage();
      }
    } else
      return usage();
  }
  if (g_settings.pages.empty() || g_settings.state.empty() || cert.empty() || key.empty() ||
      port > 65535)
    return usage();
  std::error_code ec;
  fs::create_directories(g_settings.state, ec);
  if (ec) {
    std::cerr << "velmaris-devserver: cannot create " << g_settings.state << ": " << ec.message()
              << "\n";
    return 1;
  }

  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) certificate =
      g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
  if (!certificate) {
    std::cerr << "velmaris-devserver: certificate: " << error->message << "\n";
    return 1;
  }
  g_autoptr(SoupServer) server =
      SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate, "server-header",
                               "velmaris-devserver", nullptr));
  soup_server_add_handler(server, nullptr, handle, nullptr, nullptr);
  auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS);
  gboolean ok = any ? soup_server_listen_all(server, port, options, &error)
                    : soup_server_listen_local(server, port, options, &error);
  if (!ok) {
    std::cerr << "velmaris-devserver: cannot listen on port " << port << ": " << error->message
              << "\n";
    return 1;
  }
  {
    std::ofstream ready(g_settings.state / "ready");
    ready << port << "\n";
  }
  std::cout << "velmaris-devserver: serving " << g_settings.pages << " on https port " << port
            << std::endl;
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
