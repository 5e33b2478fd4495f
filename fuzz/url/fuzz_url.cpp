// Parses arbitrary input (alone, against fixed bases, or as a setter value),
// then checks that the serialization parses back to itself and that the
// accessors agree with it. Any mismatch aborts so that libFuzzer keeps it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/url.h"

namespace {

using velmaris::url::HostKind;
using velmaris::url::Url;

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

void check(const Url& u) {
  auto again = Url::parse(u.href());
  if (!again) fail("serialization does not parse", u.href(), again.error());
  if (again->href() != u.href()) fail("serialization is not stable", u.href(), again->href());
  if (again->origin() != u.origin()) fail("origin changed on reparse", u.origin(), again->origin());
  if (u.host().has_value() != (u.host_kind() != HostKind::None))
    fail("host kind disagrees", u.href(), "");
  if (u.has_opaque_path() == u.path_segments().has_value())
    fail("path kind disagrees", u.href(), "");
  if (u.href().find(u.pathname()) == std::string::npos)
    fail("pathname not in href", u.href(), std::string(u.pathname()));
  if (u.href().compare(0, u.scheme().size(), u.scheme()) != 0)
    fail("scheme not at start", u.href(), "");
  if (u.is_special() && !u.host()) fail("special URL without host", u.href(), "");
}

const Url& base(int which) {
  static const Url kBases[] = {
      *Url::parse("https://user:pw@app.velmaris.example:8443/a/b/c?q=1#f"),
      *Url::parse("file:///C:/dir/file.txt"),
      *Url::parse("velmaris://open/item?id=7"),
      *Url::parse("mailto:someone@example.com"),
      *Url::parse("sc:/path/only"),
  };
  return kBases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 16;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode < 6) {
    auto r = mode == 0 ? Url::parse(input) : Url::parse(input, &base(mode - 1));
    if (r) check(*r);
    return 0;
  }
  // Setter modes: change one component of a copy of a base URL.
  Url u = base((data[0] >> 4) % 5);
  switch (mode) {
    case 6:
      u.set_protocol(input);
      break;
    case 7:
      u.set_username(input);
      u.set_password(input);
      break;
    case 8:
      u.set_host(input);
      break;
    case 9:
      u.set_hostname(input);
      break;
    case 10:
      u.set_port(input);
      break;
    case 11:
      u.set_pathname(input);
      break;
    case 12:
      u.set_search(input);
      break;
    case 13:
      u.set_hash(input);
      break;
    default:
      (void)u.set_href(input);
      break;
  }
  check(u);
  return 0;
}
