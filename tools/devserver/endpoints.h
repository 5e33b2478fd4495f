// The development service's endpoint table. Each endpoints_*.cpp file in this
// folder can add its own endpoints with a file-scope Endpoint object:
//
//   static const velmaris::devserver::Endpoint kMine{"/__mine", [](Call& call) {
//     call.text(200, "text/plain", "hello");
//   }};
//
// A path ending in '/' matches every path under it. Endpoints run on the
// server's main loop and must not block.
#pragma once

#include <libsoup/soup.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmaris::devserver {

struct Settings {
  std::filesystem::path pages;  // folder served for every host
  std::filesystem::path state;  // reports.jsonl, requests.jsonl, root.<host>
};

const Settings& settings();

// One request as an endpoint sees it.
struct Call {
  SoupServer* server;
  SoupServerMessage* msg;
  std::string method;
  std::string path;
  std::string host;  // Host header without the port, lower case
  std::map<std::string, std::string> query;

  std::optional<std::string> query_value(const std::string& name) const;
  std::string header(const char* name) const;  // "" when absent
  std::string body() const;                    // request body
  void text(unsigned status, std::string_view content_type, std::string_view body);
  void json(unsigned status, const nlohmann::json& value);
  void redirect(unsigned status, const std::string& location);
  void add_header(const char* name, const std::string& value);
};

using Handler = std::function<void(Call&)>;

struct Endpoint {
  Endpoint(std::string path, Handler handler);
};

// Appends one JSON line to a file in the state folder (whole line, one write).
void append_jsonl(const std::string& file_name, const nlohmann::json& record);
double now_ms();

// Deterministic download content: byte i is 'a' + (i % 26).
char content_byte(std::uint64_t index);

}  // namespace velmaris::devserver
