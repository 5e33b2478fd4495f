// Endpoints every test area uses: reports, request log, redirects, downloads,
// user-agent echo.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "endpoints.h"

namespace velmaris::devserver {
namespace {

nlohmann::json read_jsonl(const std::string& file_name) {
  nlohmann::json all = nlohmann::json::array();
  std::ifstream in(settings().state / file_name);
  std::string line;
  while (std::getline(in, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) all.push_back(std::move(value));
  }
  return all;
}

std::optional<std::uint64_t> size_param(const Call& call, std::uint64_t fallback) {
  auto text = call.query_value("size");
  if (!text) return fallback;
  try {
    size_t used = 0;
    std::uint64_t value = std::stoull(*text, &used);
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The response body is written by a thread on the stolen connection once
// the headers are out, so that large bodies are streamed and a body can be
// cut short on purpose. The server has let go of the connection by then.
struct BodyJob {
  std::uint64_t total = 0;  // bytes to send
  std::uint64_t cut = 0;    // stop after this many bytes and drop the connection
  std::uint64_t hold = 0;   // with a release token: pause after this many bytes
  std::string release;      // ... until GET /__release?token=<release> (at most two minutes)
};

std::filesystem::path release_file(const std::string& token) {
  return settings().state / ("release." + token);
}

// Waits until the token has been released; false after two minutes.
bool wait_for_release(const std::string& token) {
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(release_file(token), ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void on_wrote_headers(SoupServerMessage* msg, gpointer data) {
  std::unique_ptr<BodyJob> job(static_cast<BodyJob*>(data));
  g_signal_handlers_disconnect_by_data(msg, data);
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (!stream) return;
  std::thread([stream, job = std::move(job)]() {
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    std::string chunk(64 * 1024, '\0');
    std::uint64_t sent = 0;
    std::uint64_t limit = std::min(job->total, job->cut);
    bool ok = true;
    bool held = job->release.empty();
    while (ok && sent < limit) {
      if (!held && sent >= job->hold) {
        held = true;
        g_output_stream_flush(out, nullptr, nullptr);
        if (!wait_for_release(job->release)) limit = sent;  // never released: drop the connection
        continue;
      }
      std::uint64_t end = held ? limit : std::min(limit, job->hold);
      size_t n = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), end - sent));
      for (size_t i = 0; i < n; ++i) chunk[i] = content_byte(sent + i);
      ok = g_output_stream_write_all(out, chunk.data(), n, nullptr, nullptr, nullptr);
      sent += n;
    }
    g_output_stream_flush(out, nullptr, nullptr);
    if (limit < job->total) {
      // Drop the connection without a TLS close_notify, as a failing peer would.
      if (G_IS_TLS_CONNECTION(stream)) {
        GIOStream* base = nullptr;
        g_object_get(stream, "base-io-stream", &base, nullptr);
        if (base) {
          g_io_stream_close(base, nullptr, nullptr);
          g_object_unref(base);
        }
      }
    }
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }).detach();
}

void send_generated(Call& call, const std::string& name, std::uint64_t size, std::uint64_t cut,
                    bool attachment, bool announce_close = false, BodyJob held = {}) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(call.msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
  soup_message_headers_replace(headers, "Content-Type", "application/octet-stream");
  // A complete body is followed by a close, announced. A cut body must not
  // announce it: HTTP clients (libsoup among them) take a short body on a
  // "Connection: close" response as complete instead of as a failure
  // (announce_close asks for exactly that case).
  if (cut >= size || announce_close) soup_message_headers_replace(headers, "Connection", "close");
  if (auto given = call.query_value("disposition")) {
    soup_message_headers_replace(headers, "Content-Disposition", given->c_str());
  } else if (attachment) {
    g_autofree char* escaped = g_uri_escape_string(name.c_str(), nullptr, FALSE);
    std::string disposition = "attachment; filename*=UTF-8''" + std::string(escaped);
    soup_message_headers_replace(headers, "Content-Disposition", disposition.c_str());
  }
  soup_server_message_set_status(call.msg, 200, nullptr);
  if (call.method == "HEAD" || size == 0) return;
  auto* job = new BodyJob{size, cut, held.hold, held.release};
  g_signal_connect(call.msg, "wrote-headers", G_CALLBACK(on_wrote_headers), job);
}

const Endpoint kReport{"/__report", [](Call& call) {
                         if (call.method != "POST") {
                           call.text(405, "text/plain", "POST only\n");
                           return;
                         }
                         std::string text = call.body();
                         nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
                         if (body.is_discarded()) body = text;
                         append_jsonl("reports.jsonl", {{"host", call.host},
                                                        {"user_agent", call.header("User-Agent")},
                                                        {"origin", call.header("Origin")},
                                                        {"referer", call.header("Referer")},
                                                        {"time", now_ms()},
                                                        {"body", body}});
                         call.text(204, "text/plain", "");
                       }};

const Endpoint kReports{"/__reports",
                        [](Call& call) { call.json(200, read_jsonl("reports.jsonl")); }};
const Endpoint kRequests{"/__requests",
                         [](Call& call) { call.json(200, read_jsonl("requests.jsonl")); }};

const Endpoint kRedirect{"/__redirect", [](Call& call) {
                           auto to = call.query_value("to");
                           if (!to || to->empty()) {
                             call.text(400, "text/plain", "missing ?to=\n");
                             return;
                           }
                           call.redirect(302, *to);
                         }};

const Endpoint kUserAgent{"/__ua", [](Call& call) {
                            call.text(200, "text/plain; charset=utf-8", call.header("User-Agent"));
                          }};

// /__download/<name>?size=N[&name=x]: an attachment named <name> (or x, which
// may hold any bytes, "/" included) with N bytes. &disposition=D sends D as
// the Content-Disposition header instead (then <name> may be empty).
// &hold=H&release=T sends H bytes, then waits for GET /__release?token=T
// before it sends the rest.
const Endpoint kDownload{
    "/__download/", [](Call& call) {
      std::string name =
          call.query_value("name").value_or(call.path.substr(std::string("/__download/").size()));
      auto size = size_param(call, 1024);
      if ((name.empty() && !call.query_value("disposition")) || !size) {
        call.text(400, "text/plain", "use /__download/<name>?size=N\n");
        return;
      }
      BodyJob held;
      if (auto token = call.query_value("release")) {
        held.release = *token;
        held.hold = std::strtoull(call.query_value("hold").value_or("0").c_str(), nullptr, 10);
      }
      send_generated(call, name, *size, *size, true, false, held);
    }};

const Endpoint kRelease{"/__release", [](Call& call) {
                          auto token = call.query_value("token");
                          if (!token || token->empty() || token->find('/') != std::string::npos) {
                            call.text(400, "text/plain", "use /__release?token=T\n");
                            return;
                          }
                          std::ofstream(release_file(*token)) << "released\n";
                          call.text(200, "text/plain", "released\n");
                        }};

// /__download-interrupted?size=N[&name=x][&close=1]: announces N bytes, sends
// about half, then drops the connection; with close=1 the response announces
// "Connection: close", which makes the short body look complete to libsoup.
const Endpoint kInterrupted{"/__download-interrupted", [](Call& call) {
                              auto size = size_param(call, 256 * 1024);
                              if (!size || *size < 2) {
                                call.text(400, "text/plain", "size must be at least 2\n");
                                return;
                              }
                              send_generated(
                                  call, call.query_value("name").value_or("interrupted.bin"), *size,
                                  *size / 2, true, call.query_value("close").has_value());
                            }};

}  // namespace
}  // namespace velmaris::devserver
