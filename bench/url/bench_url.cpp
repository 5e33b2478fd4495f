// URL parse + serialize over a corpus of everyday URLs (time per URL).
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "support/url.h"

namespace {

using velmaris::url::Url;

constexpr std::array<std::string_view, 50> kCorpus = {
    "https://app.velmaris.example/",
    "https://app.velmaris.example/inbox?folder=primary&page=2",
    "https://app.velmaris.example/settings/account#security",
    "https://app.velmaris.example/api/v1/messages/8f3a2c71-1d4e-4b9a-9c55-0e2f6d7a1b3c",
    "https://accounts.google.com/o/oauth2/v2/"
    "auth?client_id=12345.apps.googleusercontent.com&redirect_uri=https%3A%2F%2Fapp.velmaris."
    "example%2Fauth&response_type=code&scope=openid%20email",
    "https://www.gstatic.com/firebasejs/10.7.1/firebase-app.js",
    "https://firestore.googleapis.com/v1/projects/velmaris/databases/(default)/documents/users/abc",
    "https://velmaris-prod.firebaseapp.com/__/auth/"
    "handler?apiKey=AIzaSyExample&appName=%5BDEFAULT%5D",
    "https://www.paypal.com/checkoutnow?token=EC-4RT12345AB6789012",
    "https://www.paypal.com/webapps/hermes?flow=1-P&ulReturn=true&token=EC-4RT12345AB6789012",
    "http://example.com/index.html",
    "http://example.com:8080/path/to/resource?x=1",
    "https://user:secret@example.com/private/",
    "https://EXAMPLE.COM/MixedCase/Path",
    "https://example.com/a/b/../c/./d",
    "https://example.com/search?q=caf%C3%A9+au+lait&lang=fr",
    "https://example.com/search?q=hello world&x=\"quoted\"",
    "https://b\xC3\xBC"
    "cher.example/kaufen",
    "https://xn--bcher-kva.example/",
    "https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
    "https://127.0.0.1:3000/health",
    "http://192.168.1.1/admin",
    "http://0x7f.1/",
    "http://[::1]:8080/",
    "http://[2001:db8::ff00:42:8329]/index",
    "wss://realtime.velmaris.example/socket?token=abc123",
    "ws://localhost:8080/ws",
    "ftp://ftp.example.org/pub/file.tar.gz",
    "file:///home/user/Downloads/report.pdf",
    "file:///C:/Users/Public/Documents/note.txt",
    "mailto:support@velmaris.example?subject=Help&body=Hi%20there",
    "mailto:someone@example.com",
    "tel:+1-555-0100",
    "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk",
    "blob:https://app.velmaris.example/5f2d3c1a-8e6b-4c7d-9a0f-1b2c3d4e5f60",
    "about:blank",
    "javascript:void(0)",
    "velmaris://open/conversation/42",
    "velmaris://invite?code=ABCD-1234&from=mail",
    "https://cdn.example.net/assets/app.4f3a2b1c.js",
    "https://cdn.example.net/assets/fonts/Inter-Regular.woff2?v=3.19",
    "https://example.com/path%20with%20spaces/file.html",
    "https://example.com/emoji/\xF0\x9F\x98\x80",
    "https://docs.example.org/guide/getting-started#installation",
    "https://api.example.com/v2/items?ids=1,2,3&fields=name,price&sort=-price",
    "https://example.com:443/default-port",
    "http://example.com:80/default-port",
    "https://sub.domain.deep.example.co.uk/x/y/z?utm_source=newsletter&utm_medium=email",
    "https://example.com/\\backslash\\path",
};

void BM_UrlParseSerialize(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::string_view input : kCorpus) {
      auto r = Url::parse(input);
      benchmark::DoNotOptimize(r);
      if (r) bytes += r->href().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  // Time per URL, shown with an SI prefix (for example "650n" is 650 ns).
  state.counters["time_per_url"] = benchmark::Counter(
      static_cast<double>(kCorpus.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UrlParseSerialize);

void BM_UrlParseRelative(benchmark::State& state) {
  const Url base = *Url::parse("https://app.velmaris.example/inbox/list?page=2");
  constexpr std::array<std::string_view, 6> kRelative = {
      "item/7", "../settings", "?page=3", "#bottom", "//cdn.example/a.js", "/api/v1/me"};
  for (auto _ : state) {
    for (std::string_view input : kRelative) {
      auto r = Url::parse(input, &base);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["time_per_url"] = benchmark::Counter(
      static_cast<double>(kRelative.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UrlParseRelative);

}  // namespace
