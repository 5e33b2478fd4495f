// A URL parser and serializer following the WHATWG URL Standard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velmaris::url {

enum class HostKind { None, Domain, IPv4, IPv6, Opaque, Empty };

class Url {
 public:
  // Parses `input` (optionally against `base`). Errors carry short texts such
  // as "relative URL without a base", "empty host", "invalid port number",
  // "invalid international domain name", "invalid IPv4 address",
  // "invalid IPv6 address", "invalid domain character" and, for hosts of
  // non-special schemes, "invalid host character". Input that is not valid
  // UTF-8 is read with U+FFFD in place of each broken sequence.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialization ("href").
  const std::string& href() const { return href_; }
  std::string_view scheme() const;  // lower case, without ":"
  std::string_view username() const;
  std::string_view password() const;
  HostKind host_kind() const { return host_kind_; }
  std::optional<std::string_view> host()
      const;  // serialized host (IPv6 in brackets); none without a host
  std::optional<std::uint16_t> port() const;  // none for the scheme's default port
  bool has_opaque_path() const;
  // Path segments; none for an opaque path (e.g. "mailto:", "data:", "blob:").
  std::optional<std::vector<std::string>> path_segments() const;
  std::string_view pathname() const;
  std::optional<std::string_view> query() const;     // without "?"
  std::optional<std::string_view> fragment() const;  // without "#"
  std::string origin() const;                        // serialized origin; "null" when opaque
  bool is_special() const;

  // URL Standard API setters (the href, protocol, username, password, host,
  // hostname, port, pathname, search and hash setters). They follow the
  // standard: a value that does not apply leaves the URL unchanged.
  Result<void> set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  // API getters with the standard's punctuation ("https:", "?q", "#f").
  std::string protocol_api() const;
  std::string host_api() const;
  std::string hostname_api() const;
  std::string port_api() const;
  std::string search_api() const;
  std::string hash_api() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // Components as the parser produced them; href_ is rebuilt from them after
  // every change, and pathname() is a view into href_.
  std::string href_;
  HostKind host_kind_ = HostKind::None;
  std::string scheme_, username_, password_, host_;  // host_ is the serialized host
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;  // list path (unused when the path is opaque)
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_, fragment_;
  std::size_t pathname_begin_ = 0, pathname_end_ = 0;  // pathname within href_
  void reserialize();
  void set_query_or_fragment(std::optional<std::string>& part, char prefix, std::string_view value);
  friend class Parser;
};

// Domain to ASCII (UTS #46 through ICU) as the URL Standard defines it:
// lower-cased, mapped and Punycode-encoded, or "invalid international domain
// name". With `be_strict` the DNS length limits apply as well. (The host
// parser additionally rejects forbidden domain code points; this does not.)
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace velmaris::url
