// WHATWG URL parsing and serialization.
//
// The parser is the URL Standard's state machine. It works on UTF-8 bytes:
// every byte of a non-ASCII code point is percent-encoded by every encode set,
// so handling bytes one by one gives the same result as handling code points.
// Input that is not valid UTF-8 is first repaired (U+FFFD for each bad
// sequence), as a string handed over from a page would be.
#include "support/url.h"
#include "support/special_schemes.h"
#include "support/utf8.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

namespace velmaris::url {

namespace {

// ---------------------------------------------------------------------------
// Character classes and percent-encode sets

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The argument is an int so that the parser can pass its end-of-input value of -1, which no class
// here accepts.
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Folds ASCII letters only and does not depend on the locale; bytes of multi-byte UTF-8 sequences
// pass through unchanged.
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Needs is_hex(c) to hold, because other input falls through to the last branch and gives a
// meaningless number. 'f' gives 'f' - 'a' + 10 = 15.
constexpr int hex_value(int c) {
  return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// Each set is one bit, so a single table byte records which of the six sets a byte value belongs
// to.
enum EncodeSet : std::uint8_t {
  kC0 = 1,
  kFragment = 2,
  kQuery = 4,
  kSpecialQuery = 8,
  kPath = 16,
  kUserinfo = 32,
};

// Lookup table indexed by byte value. The constructor first puts control and non-ASCII bytes in
// every set, then adds the printable characters set by set, so the sets can overlap freely.
struct EncodeTable {
  std::array<std::uint8_t, 256> bits{};
  constexpr EncodeTable() {
    auto add = [this](std::uint8_t set, std::string_view chars) {
      for (char c : chars) bits[static_cast<unsigned char>(c)] |= set;
    };
    // Everything outside 0x20 to 0x7E belongs to every set. This is what lets the parser encode a
    // multi-byte character one byte at a time, whatever the component.
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20 || b > 0x7E)
        bits[b] = kC0 | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
    }
    add(kFragment, " \"<>`");
    // "#" is in the query and path sets, so the run-copying loops of those states stop at it; with
    // a state override it is then encoded as %23 instead of starting a fragment.
    add(kQuery | kSpecialQuery | kPath | kUserinfo, " \"#<>");
    add(kSpecialQuery, "'");
    // "?" in the path set has the same effect for the path: it ends a copied run, and the pathname
    // setter turns it into %3F.
    add(kPath | kUserinfo, "?^`{}");
    add(kUserinfo, "/:;=@[\\]|");
  }
};
constexpr EncodeTable kEncode;

inline bool in_set(unsigned char b, EncodeSet set) { return (kEncode.bits[b] & set) != 0; }

constexpr char kHexUpper[] = "0123456789ABCDEF";

// The high four bits give the first hex digit and the low four the second: byte 0xE9 becomes %E9.
// "%" itself is printable and in no set, so existing escapes are kept and not encoded twice.
inline void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  if (in_set(b, set)) {
    const char enc[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
    out.append(enc, 3);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
}

// Decodes in one pass, so the output of an escape is not looked at again: "%2541" gives "%41". The
// result can hold any byte, including NUL and broken UTF-8, which callers have to deal with.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" needs two hex digits after it inside the input; otherwise it is copied as it stands,
    // as in "a%4" or "%zz".
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Schemes

bool is_windows_drive_letter(std::string_view s) {
  // Accepts "|" as well as ":", since both spell a drive in input; the Path state rewrites "|" to
  // ":" when it stores the segment.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The two drive characters must end the input or be followed by a delimiter: "c:/x" and "c:"
// count, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}
// The percent-encoded spellings count as dots too, in either letter case, so "%2E" cannot slip
// into a stored path as an ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// ---------------------------------------------------------------------------
// Hosts

struct Host {
  // Result of the host parsers. They set kind and text on success; on failure the caller drops the
  // object and uses only the returned error text.
  HostKind kind = HostKind::None;
  std::string text;  // serialized
};

constexpr const char* kErrIPv4 = "invalid IPv4 address";
constexpr const char* kErrIPv6 = "invalid IPv6 address";
constexpr const char* kErrIdn = "invalid international domain name";
constexpr const char* kErrDomainChar = "invalid domain character";
constexpr const char* kErrHostChar = "invalid host character";
constexpr const char* kErrEmptyHost = "empty host";
constexpr const char* kErrPort = "invalid port number";
constexpr const char* kErrNoBase = "relative URL without a base";

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
// Domains are stricter than opaque hosts: "%" is refused because percent-decoding has already
// happened, so one that is left would be literal. The remaining control characters and DEL are
// refused as well.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv4 number parser. Returns false on failure; saturates huge values.
bool parse_ipv4_number(std::string_view in, std::uint64_t& out) {
  // An empty part, as between two dots, is not a number.
  if (in.empty()) return false;
  int radix = 10;
  // The prefix picks the radix: "0x1f" is hexadecimal, "017" is octal, and a lone "0" stays
  // decimal because of the size test.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  out = 0;
  // Only a bare "0x" or "0X" gets here with nothing left, and it counts as zero.
  if (in.empty()) return true;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (char c : in) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return false;
    // Once the value reaches 2^40 further digits are checked but not added. The largest value is
    // then below 2^40 * 16 + 16, which fits 64 bits, and anything past the cap is still far above
    // the 2^32 limit in parse_ipv4.
    if (out < kCap) out = out * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  }
  return true;
}

// Decides whether a domain must be an IPv4 address. It looks at the last label only, after
// dropping one trailing dot, so "a.b.5" is sent to parse_ipv4 and fails there instead of passing
// as a domain.
bool ends_in_a_number(std::string_view in) {
  if (in.empty()) return false;
  if (in.back() == '.') {
    in.remove_suffix(1);
    if (in.empty()) return false;  // only one (empty) part before the removal
  }
  const std::size_t dot = in.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  // The all-digits test comes before the number parser because a label such as "09" is not valid
  // octal. It must still count as numeric, so that the host is rejected and not taken for a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
    return true;
  std::uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

// Accepts one to four parts, where the last part fills all the bytes the others leave. Parts 1, 2
// and 772 give the bytes 1, 2, 3 and 4, since 772 = 3 * 256 + 4. Returns nullptr on success and
// writes to host only then.
const char* parse_ipv4(std::string_view in, Host& host) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // a trailing empty part is dropped
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = in.find('.', start);
    const std::string_view part =
        in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before numbers[count] is written, so a fifth part fails instead of running past the
    // array.
    if (count == 4) return kErrIPv4;
    if (!parse_ipv4_number(part, numbers[count])) return kErrIPv4;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return kErrIPv4;
  }
  // The last part covers 5 - count bytes: with four parts the limit is 2^8, with three 2^16, and
  // with one part 2^32. count is at least 1 here, because the loop adds a part or returns.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return kErrIPv4;
  std::uint64_t ipv4 = numbers[count - 1];
  // Part i goes into byte i counted from the top: part 0 is shifted by 24 bits, part 1 by 16, part
  // 2 by 8.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  host.kind = HostKind::IPv4;
  host.text.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    host.text += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) host.text.push_back('.');
  }
  return nullptr;
}

// Takes the text between the brackets. Pieces are filled from the left; if "::" was seen, the
// pieces after it are moved to the right end afterwards. The host text is written in its shortest
// form with the brackets put back.
const char* parse_ipv6(std::string_view in, Host& host) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none has been seen. It also serves to refuse
  // a second "::".
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading colon is valid only as "::". The piece it skips stays zero, so the gap always covers
  // at least one piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return kErrIPv6;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Keeps address[piece] in bounds: any further text after eight pieces is an error.
    if (piece == 8) return kErrIPv6;
    // A colon at the start of a piece is the second one of "::", because the first was consumed
    // together with the piece before it.
    if (at(p) == ':') {
      if (compress != -1) return kErrIPv6;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return kErrIPv6;
      // The digits just read as hexadecimal were really the first decimal number of an embedded
      // IPv4 address, so step back and read them again as decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return kErrIPv6;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return kErrIPv6;
        }
        if (at(p) == -1 || !is_digit(at(p))) return kErrIPv6;
        while (at(p) != -1 && is_digit(at(p))) {
          const int number = at(p) - '0';
          // -1 means no digit yet, so a first digit of zero can be told apart. A zero followed by
          // another digit is refused: "0" passes, "01" does not.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return kErrIPv6;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          // Checked after each digit, so the number never grows beyond 2559 before it is rejected.
          if (ipv4_piece > 255) return kErrIPv6;
          ++p;
        }
        // Two decimal numbers share one piece: 1 then 2 gives 1 * 256 + 2 = 0x102. The piece index
        // moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return kErrIPv6;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it; "::" at the end is handled at the top of
      // the loop instead.
      if (at(p) == -1) return kErrIPv6;
    } else if (at(p) != -1) {
      return kErrIPv6;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end. For "a::b:c", compress is 2 and piece is 4, so swaps
    // is 2: piece 3 goes to 7, then piece 2 goes to 6, and zeros are left in the gap.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return kErrIPv6;
  }
  // Serialize: compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting from best_len = 1 means a lone zero piece is not compressed, and the strict
    // comparison keeps the first of two equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string& out = host.text;
  out.assign("[");
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Each written piece except the last already ends in a colon, so a gap in the middle adds
      // just one more; at the very start it needs both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    out.append(buf, r.ptr);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  host.kind = HostKind::IPv6;
  return nullptr;
}

// Opens the ICU instance on first use and shares it from then on; initialization of the static is
// thread-safe. If opening fails, null is kept for the rest of the program and each name that needs
// ICU is then rejected.
const UIDNA* uts46() {
  struct Closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  static const std::unique_ptr<UIDNA, Closer> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) p = nullptr;
    return std::unique_ptr<UIDNA, Closer>(p);
  }();
  return instance.get();
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Checks that UTS #46 (as of Unicode 15.1) adds for labels that ICU's older
// tables let through: an ACE label must decode to something that is not
// plain ASCII.
bool ace_labels_ok(std::string_view ascii) {
  // Goes label by label. The loop condition includes start == size, so an empty label after a
  // trailing dot is visited too, without harm.
  std::size_t start = 0;
  while (start <= ascii.size()) {
    std::size_t dot = ascii.find('.', start);
    if (dot == std::string_view::npos) dot = ascii.size();
    const std::string_view label = ascii.substr(start, dot - start);
    if (starts_with_xn(label)) {
      const std::string_view body = label.substr(4);
      // "xn--" alone, or an ACE body whose decoded form would be ASCII only
      // (Punycode ending in a delimiter with no encoded part).
      if (body.empty() || body.back() == '-') return false;
    }
    start = dot + 1;
  }
  return true;
}

// Smallest length in bytes at which a long name is cut; a chunk then runs on to the end of the
// label it is in.
constexpr std::size_t kIdnaChunk = 2048;

// One ICU call; false when ICU itself fails.
bool icu_to_ascii(const UIDNA* idna, std::string_view in, std::string& out, std::uint32_t& errors) {
  // The first guess is usually large enough. If not, ICU reports the length it needs and the call
  // is made a second time with a buffer of that size.
  out.assign(in.size() + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = uidna_nameToASCII_UTF8(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len), '\0');
    // The info structure has to be reset as well, or flags from the first attempt could mix with
    // those of the second.
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    len = uidna_nameToASCII_UTF8(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(len));
  // Problems with the name itself are reported in these flags and not in the status, so a true
  // return does not mean the name is valid. The caller decides which flags matter.
  errors = info.errors;
  return true;
}

// Whether any label of `in`, once mapped and decoded, holds a right-to-left
// character (bidi classes R, AL or AN).
bool has_rtl_label(const UIDNA* idna, std::string_view in) {
  // Works on the Unicode form, since a right-to-left label may arrive as an ACE label that shows
  // only ASCII letters.
  std::string uni(in.size() * 2 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t len =
      uidna_nameToUnicodeUTF8(idna, in.data(), static_cast<int32_t>(in.size()), uni.data(),
                              static_cast<int32_t>(uni.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    uni.assign(static_cast<std::size_t>(len), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    len = uidna_nameToUnicodeUTF8(idna, in.data(), static_cast<int32_t>(in.size()), uni.data(),
                                  static_cast<int32_t>(uni.size()), &info, &status);
  }
  if (U_FAILURE(status)) return false;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(uni.data(), i, len, c);
    // Ill-formed sequences give a negative code point and carry no direction, so they are skipped.
    if (c < 0) continue;
    const UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

// Turns a domain into its ASCII form: plain ASCII names take a short path, the rest go through
// ICU, whole or in chunks. Expects valid UTF-8. Forbidden characters are not checked here;
// parse_host does that on the result.
Result<std::string> to_ascii(std::string_view domain, bool be_strict) {
  // ASCII input without ACE labels only needs lower-casing.
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool has_xn = false;
  // Strict mode skips this path so that ICU applies its length and empty-label checks to ASCII
  // names too. A name with an "xn--" label also goes on, because its encoded part has to be
  // validated.
  if (ascii && !be_strict) {
    std::size_t start = 0;
    while (start <= domain.size() && !has_xn) {
      std::size_t dot = domain.find('.', start);
      if (dot == std::string_view::npos) dot = domain.size();
      has_xn = starts_with_xn(domain.substr(start, dot - start));
      start = dot + 1;
    }
    if (!has_xn) {
      std::string out(domain);
      for (char& c : out) c = to_lower(c);
      return out;
    }
  }
  // Mappings from Unicode tables newer than the system's ICU: capital sharp
  // s now maps to U+00DF, and five CJK compatibility ideographs whose
  // decompositions were corrected are now mapped instead of disallowed.
  std::string premapped;
  // A cheap test that spares most names the copy. The second pattern is only the first two bytes
  // shared by the four-byte entries, so it can match other characters, which the loop below then
  // copies unchanged.
  if (domain.find("\xE1\xBA\x9E") != std::string_view::npos ||
      domain.find("\xF0\xAF") != std::string_view::npos) {
    static constexpr std::pair<std::string_view, std::string_view> kNewer[] = {
        {"\xE1\xBA\x9E", "\xC3\x9F"},              // U+1E9E -> U+00DF
        {"\xF0\xAF\xA1\xA8", "\xE3\x9B\xBC"},      // U+2F868 -> U+36FC
        {"\xF0\xAF\xA1\xB4", "\xE5\xBD\x93"},      // U+2F874 -> U+5F53
        {"\xF0\xAF\xA4\x9F", "\xF0\xA4\x8E\xAB"},  // U+2F91F -> U+243AB
        {"\xF0\xAF\xA5\x9F", "\xE7\xAB\xAE"},      // U+2F95F -> U+7AEE
        {"\xF0\xAF\xA6\xBF", "\xE4\x97\x97"},      // U+2F9BF -> U+45D7
    };
    premapped.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
      bool hit = false;
      for (const auto& [from, to] : kNewer) {
        if (domain.substr(i, from.size()) == from) {
          premapped.append(to);
          i += from.size();
          hit = true;
          break;
        }
      }
      // Copies one byte, not one character. That is enough because a table entry starts with a
      // UTF-8 lead byte and cannot match in the middle of another character.
      if (!hit) premapped.push_back(domain[i++]);
    }
    // From here on domain points into premapped, which is declared outside the block so that it
    // outlives this view.
    domain = premapped;
  }
  const UIDNA* idna = uts46();
  // Lengths are handed to ICU as int32_t. A quarter of the maximum leaves room for the largest
  // buffer made here, twice the input plus 64.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
    return make_error(kErrIdn);
  std::uint32_t ignored =
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Outside strict mode empty and overlong labels are accepted, which is also what allows a chunk
  // to end in a dot.
  if (!be_strict)
    ignored |=
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

  std::string out;
  // Strict mode never splits, because the limit on the length of the whole name can only be
  // checked on the whole name. Otherwise names of up to 4096 bytes still go through in one call.
  if (be_strict || domain.size() <= kIdnaChunk * 2) {
    std::uint32_t errors = 0;
    if (!icu_to_ascii(idna, domain, out, errors) || (errors & ~ignored) != 0)
      return make_error(kErrIdn);
  } else {
    // ICU's time grows with the square of the number of labels, so very long
    // names go through in chunks of whole labels. The only rule that spans
    // labels is the bidi rule, which applies to every label once any label is
    // right-to-left: chunks without such labels are then run again behind a
    // right-to-left label, so that the rule reaches them too.
    std::vector<std::string_view> chunks;
    for (std::size_t start = 0; start < domain.size();) {
      // Cuts after the first dot at or beyond start + 2048, so no label is split. Each chunk keeps
      // its dot, and the converted parts can simply be joined.
      std::size_t end = domain.find('.', std::min(domain.size(), start + kIdnaChunk));
      end = end == std::string_view::npos ? domain.size() : end + 1;
      chunks.push_back(domain.substr(start, end - start));
      start = end;
    }
    std::vector<bool> rtl(chunks.size());
    bool any_rtl = false;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      std::string part;
      std::uint32_t errors = 0;
      if (!icu_to_ascii(idna, chunks[i], part, errors) || (errors & ~ignored) != 0)
        return make_error(kErrIdn);
      // Remembered for each chunk, because one that holds a right-to-left label has already had
      // the bidi rule applied to all its labels.
      rtl[i] = has_rtl_label(idna, chunks[i]);
      any_rtl = any_rtl || rtl[i];
      out.append(part);
    }
    if (any_rtl) {
      constexpr std::string_view kRtlLabel = "\xD7\x90.";  // U+05D0
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (rtl[i]) continue;
        std::string prefixed(kRtlLabel), part;
        prefixed.append(chunks[i]);
        std::uint32_t errors = 0;
        // Only the error flags of this second run count. Its text has the extra label in front and
        // is thrown away; out already holds the result of the first run.
        if (!icu_to_ascii(idna, prefixed, part, errors) || (errors & ~ignored) != 0)
          return make_error(kErrIdn);
      }
    }
  }
  // Non-empty input can map to nothing, for example when it consists of ignored characters only,
  // and that is not a usable host.
  if (out.empty() || !ace_labels_ok(out)) return make_error(kErrIdn);
  return out;
}

// Used for schemes that are not special. There is no decoding, lower-casing or IPv4 detection: the
// text is kept, with control and non-ASCII bytes percent-encoded. "%" is allowed here, unlike in
// domains.
const char* parse_opaque_host(std::string_view in, Host& host) {
  for (char c : in) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) return kErrHostChar;
  }
  host.kind = HostKind::Opaque;
  host.text.clear();
  append_encoded(host.text, in, kC0);
  return nullptr;
}

// Brackets are tested first, so IPv6 works for every scheme. A domain then passes through
// percent-decoding, IDNA, the character check and the IPv4 test in that order, each step working
// on the output of the one before.
const char* parse_host(std::string_view in, bool is_opaque, Host& host) {
  if (!in.empty() && in.front() == '[') {
    // The size test comes after back(), which is fine as the input is not empty here; a lone "["
    // already fails on its last character.
    if (in.back() != ']' || in.size() < 2) return kErrIPv6;
    return parse_ipv6(in.substr(1, in.size() - 2), host);
  }
  if (is_opaque) return parse_opaque_host(in, host);
  std::string decoded;
  std::string_view domain = in;
  if (in.find('%') != std::string_view::npos) {
    decoded = percent_decode(in);
    // The input was valid UTF-8 before decoding, but escapes such as "%FF" can produce bytes that
    // are not.
    if (!is_valid_utf8(decoded)) decoded = repair_utf8(decoded);
    domain = decoded;
  }
  Result<std::string> ascii = to_ascii(domain, false);
  if (!ascii) return kErrIdn;
  // The check has to follow to_ascii, because mapping can create forbidden characters: a
  // full-width slash, for instance, becomes "/".
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return kErrDomainChar;
  }
  // Tested on the mapped text, so digits written percent-encoded or in full width are recognized
  // as an address too.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii, host);
  host.kind = HostKind::Domain;
  host.text = std::move(*ascii);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The state machine

enum class State {
  // A fresh parse starts here. Setters enter at the state of the component they change, and apart
  // from a few handovers, such as Host to Port, they stop when that component is complete.
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Has no state of its own: everything is static and works directly on the fields of the Url passed
// in. Whoever calls run on an existing Url must call reserialize afterwards, since href_ and the
// path offsets are not updated here.
class Parser {
 public:
  // Runs the basic URL parser on `input` with `url` as the URL to fill in.
  // Returns nullptr on success, the error text on failure. With a state
  // override, a failure may leave part of the change applied, as the
  // standard's setters do.
  static const char* run(std::string_view input, const Url* base, Url& url,
                         std::optional<State> override_state);

  static bool special(const Url& u) { return is_special_scheme(u.scheme_); }
  static bool has_host(const Url& u) { return u.host_kind_ != HostKind::None; }
  static bool includes_credentials(const Url& u) {
    return !u.username_.empty() || !u.password_.empty();
  }
  // Credentials, host and port of a relative reference come from its base.
  static void copy_authority(Url& u, const Url& base) {
    u.username_ = base.username_;
    u.password_ = base.password_;
    u.host_kind_ = base.host_kind_;
    u.host_ = base.host_;
    u.port_ = base.port_;
  }
  // Such URLs have no place to write credentials or a port, so the setters for username, password
  // and port leave them alone.
  static bool cannot_have_credentials_or_port(const Url& u) {
    return u.host_kind_ == HostKind::None || u.host_kind_ == HostKind::Empty || u.scheme_ == "file";
  }
  static void set_host(Url& u, Host&& h) {
    u.host_kind_ = h.kind;
    u.host_ = std::move(h.text);
  }
  static void set_empty_host(Url& u) {
    u.host_kind_ = HostKind::Empty;
    u.host_.clear();
  }
  // Removes the last segment for "..", and also the last segment of a base path. It stops at a
  // lone drive letter of a file URL, so "c:" cannot be climbed out of, and does nothing on an
  // empty path.
  static void shorten_path(Url& u) {
    if (u.scheme_ == "file" && u.path_.size() == 1 &&
        is_normalized_windows_drive_letter(u.path_[0]))
      return;
    if (!u.path_.empty()) u.path_.pop_back();
  }
};

const char* Parser::run(std::string_view raw, const Url* base, Url& url,
                        std::optional<State> override_state) {
  // Clean up the input: trim C0 controls and spaces (fresh parses only),
  // drop tabs and newlines, repair broken UTF-8.
  std::string owned;
  std::string_view in = raw;
  if (!override_state) {
    while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
    while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  }
  // The common input without tabs or newlines is not copied; in keeps pointing at the caller's
  // text.
  if (std::any_of(in.begin(), in.end(),
                  [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) {
    owned.reserve(in.size());
    for (char c : in) {
      if (c != '\t' && c != '\n' && c != '\r') owned.push_back(c);
    }
    in = owned;
  }
  if (!is_valid_utf8(in)) {
    // repair_utf8 builds a new string before the assignment, so it does not matter that in may be
    // pointing into owned.
    owned = repair_utf8(in);
    in = owned;
  }

  // Has to be refreshed wherever the scheme changes, because backslash handling, host parsing and
  // the query encode set all depend on it.
  bool sp = special(url);  // whether url's scheme is special, kept current below
  State state = override_state.value_or(State::SchemeStart);
  const bool has_override = override_state.has_value();
  // Collects the text of the component being read. A state that hands over must clear it, unless
  // the next state is meant to go on with it.
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());
  constexpr int kEOF = -1;
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEOF;
  };

  // Runs once more past the last byte, with c == kEOF, so that each state can finish its
  // component. A state that does "--p" passes the current byte on to the next state, and this
  // works for the end of input as well.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(to_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else if (!has_override) {
          state = State::NoScheme;
          --p;
        } else {
          return "invalid scheme";
        }
        break;

      case State::Scheme:
        if (c != kEOF && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // The protocol setter may not move between special and other schemes, nor to "file"
          // while credentials or a port are set, nor away from a file URL with an empty host. The
          // URL keeps its scheme in these cases.
          if (has_override) {
            const bool url_special = sp, buffer_special = is_special_scheme(buffer);
            if (url_special != buffer_special) return "invalid scheme";
            if ((includes_credentials(url) || url.port_) && buffer == "file")
              return "invalid scheme";
            if (url.scheme_ == "file" && url.host_kind_ == HostKind::Empty) return "invalid scheme";
          }
          url.scheme_ = buffer;
          sp = special(url);
          if (has_override) {
            // A port that is the default of the new scheme is dropped: changing "http" with port
            // 443 to "https" leaves no port.
            if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
            return nullptr;
          }
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (sp && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (sp) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            // The slash just seen is consumed here; PathOrAuthority looks at the one after it.
            ++p;
          } else {
            // No slash after the scheme makes the path opaque: one string without segments. The
            // parser and several setters test opaque_path_ to recognize this kind of URL.
            url.opaque_path_.emplace();
            url.path_.clear();
            state = State::OpaquePath;
          }
        } else if (!has_override) {
          // What looked like a scheme was not one, as in "path/x", so start again from the first
          // byte. p = -1 becomes 0 through the loop's increment.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        } else {
          return "invalid scheme";
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // added to it.
        if (base == nullptr || (base->opaque_path_ && c != '#')) {
          return kErrNoBase;
        } else if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          sp = special(url);
          url.opaque_path_ = base->opaque_path_;
          url.path_.clear();
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // base cannot be null here: both states that lead to this one have checked it.
        url.scheme_ = base->scheme_;
        sp = special(url);
        if (c == '/' || (sp && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          url.path_ = base->path_;
          url.query_ = base->query_;
          // A reference of only a query keeps the base path, one of only a fragment keeps path and
          // query, and an empty one keeps both but not the fragment.
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEOF) {
            // The reference has a path of its own, so the base query goes and the last base
            // segment is replaced: path a, b with reference "c" gives a, c.
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (sp && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash keeps the authority of the base but not its path.
          copy_authority(url, *base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        // Missing or single slashes are tolerated after a special scheme, and the next state skips
        // any surplus, backslashes included.
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials, so it is put back in encoded
          // form. In "a@b@h" the username first becomes "a" and then "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates username and password. The flag outlives this loop,
            // so text after a further "@" still goes to the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_,
                           static_cast<unsigned char>(b), kUserinfo);
          }
          buffer.clear();
        } else if (c == kEOF || c == '/' || c == '?' || c == '#' || (sp && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return kErrEmptyHost;
          // The buffer holds what followed the last "@", or everything if there was none. It is
          // the host, so go back and read it again: in "user@host/" the slash is at 9, p becomes 9
          // - 5 = 4, and the increment lands on "h" at 5.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // Takes everything up to the next delimiter in one step. p is left on the last byte
          // taken, since the loop adds one.
          std::ptrdiff_t q = p + 1;
          while (q < n) {
            const char b = in[q];
            if (b == '@' || b == '/' || b == '?' || b == '#' || (sp && b == '\\')) break;
            ++q;
          }
          buffer.append(in.data() + p, static_cast<std::size_t>(q - p));
          p = q - 1;
        }
        break;

      case State::Host:
      case State::Hostname:
        if (has_override && url.scheme_ == "file") {
          --p;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          // A port without a host in front of it is an error for any scheme. Colons inside
          // brackets belong to an IPv6 address and do not get here.
          if (buffer.empty()) return kErrEmptyHost;
          if (override_state == State::Hostname) return "invalid host";
          Host host;
          if (const char* err = parse_host(buffer, !sp, host)) return err;
          set_host(url, std::move(host));
          buffer.clear();
          // With the Host override the new host is already stored at this point, so it stays in
          // force even if the port after it is invalid.
          state = State::Port;
        } else if (c == kEOF || c == '/' || c == '?' || c == '#' || (sp && c == '\\')) {
          --p;
          // Special URLs need a host; others may have an empty one, which is kept apart from
          // having none at all.
          if (sp && buffer.empty()) return kErrEmptyHost;
          // Clearing the host would leave credentials or a port with nothing to attach to, so the
          // setter changes nothing.
          if (has_override && buffer.empty() && (includes_credentials(url) || url.port_))
            return "invalid host";
          Host host;
          if (buffer.empty()) {
            host.kind = HostKind::Empty;
          } else if (const char* err = parse_host(buffer, !sp, host)) {
            return err;
          }
          set_host(url, std::move(host));
          buffer.clear();
          state = State::PathStart;
          if (has_override) return nullptr;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          std::ptrdiff_t q = p + 1;
          while (q < n) {
            // The run also stops at brackets, so that inside_brackets is updated before a
            // following colon is judged.
            const char b = in[q];
            if (b == ':' || b == '/' || b == '?' || b == '#' || b == '[' || b == ']' ||
                (sp && b == '\\'))
              break;
            ++q;
          }
          buffer.append(in.data() + p, static_cast<std::size_t>(q - p));
          p = q - 1;
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEOF || c == '/' || c == '?' || c == '#' || (sp && c == '\\') ||
                   has_override) {
          // With an override any other character ends the number, so a setter given "80abc" stores
          // 80; without a digit in front it is an error and the old port stays.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked for every digit, so the value never exceeds 655359 and cannot overflow,
              // however many digits follow.
              if (port > 65535) return kErrPort;
            }
            // The default port is stored as no port, so equal URLs serialize the same way and
            // port_ is set only when it has to be written.
            if (default_port(url.scheme_) == port)
              url.port_.reset();
            else
              url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
            if (has_override) return nullptr;
          }
          if (has_override) return kErrPort;
          state = State::PathStart;
          --p;
        } else {
          return kErrPort;
        }
        break;

      case State::File:
        url.scheme_ = "file";
        sp = true;
        set_empty_host(url);
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEOF) {
            url.query_.reset();
            // A reference that starts with a drive letter replaces the whole base path; any other
            // replaces only the last segment.
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_kind_ = base->host_kind_;
            url.host_ = base->host_;
            // A path such as "/x" against a base on drive "c:" stays on that drive, unless the
            // path names a drive itself.
            if (!starts_with_windows_drive_letter(
                    c == kEOF ? std::string_view() : in.substr(static_cast<std::size_t>(p))) &&
                !base->path_.empty() && is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEOF || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!has_override && is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer is kept and becomes the first segment
          } else if (buffer.empty()) {
            set_empty_host(url);
            if (has_override) return nullptr;
            state = State::PathStart;
          } else {
            Host host;
            if (const char* err = parse_host(buffer, !sp, host)) return err;
            // For file URLs "localhost" means the same as no host name, so both are stored as the
            // empty host.
            if (host.kind == HostKind::Domain && host.text == "localhost") {
              host.kind = HostKind::Empty;
              host.text.clear();
            }
            set_host(url, std::move(host));
            if (has_override) return nullptr;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (sp) {
          state = State::Path;
          // A special URL always gets a path: at the end of input the Path state still runs and
          // adds an empty segment, which is written as "/". A backslash counts as the leading
          // slash.
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (!has_override && c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEOF) {
          state = State::Path;
          if (c != '/') --p;
        } else if (has_override && url.host_kind_ == HostKind::None) {
          // Without a host an emptied path still gets one empty segment when it comes from the
          // setter.
          url.path_.emplace_back();
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (sp && c == '\\');
        if (c == kEOF || slash || (!has_override && (c == '?' || c == '#'))) {
          // A delimiter ends the segment in buffer. Dot segments are resolved here and not stored,
          // so path_ holds none.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // If no slash follows, the path has to end in one: segments a, b and then ".." give a
            // and an empty segment, written "/a/". When a slash follows, the next segment takes
            // that place.
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path_.emplace_back();
          } else {
            // Only the first segment of a file URL can be a drive; "c|" is stored as "c:".
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else if (in_set(static_cast<unsigned char>(c), kPath)) {
          append_encoded(buffer, static_cast<unsigned char>(c), kPath);
        } else {
          // Copy the run of bytes that need no encoding in one go.
          std::ptrdiff_t q = p + 1;
          while (q < n) {
            const auto b = static_cast<unsigned char>(in[q]);
            // "?" and "#" need no test of their own, as both are in the path set and so end the
            // run.
            if (in_set(b, kPath) || b == '/' || (sp && b == '\\')) break;
            ++q;
          }
          buffer.append(in.data() + p, static_cast<std::size_t>(q - p));
          p = q - 1;
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          const int next = at(p + 1);
          // Spaces in an opaque path are kept, except one directly before a query or fragment.
          // That one would become a trailing space if the query or fragment were later removed,
          // and would then be trimmed when the URL is parsed again.
          url.opaque_path_->append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEOF) {
          append_encoded(*url.opaque_path_, static_cast<unsigned char>(c), kC0);
        }
        break;

      case State::Query:
        if ((!has_override && c == '#') || c == kEOF) {
          if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          // Special schemes also encode the apostrophe in queries.
          const EncodeSet set = sp ? kSpecialQuery : kQuery;
          std::ptrdiff_t q = p;
          while (q < n && !in_set(static_cast<unsigned char>(in[q]), set)) ++q;
          if (q == p) {
            append_encoded(*url.query_, static_cast<unsigned char>(c), set);
          } else {
            url.query_->append(in.data() + p, static_cast<std::size_t>(q - p));
            p = q - 1;
          }
        }
        break;

      case State::Fragment:
        if (c != kEOF) {
          std::ptrdiff_t q = p;
          while (q < n && !in_set(static_cast<unsigned char>(in[q]), kFragment)) ++q;
          if (q == p) {
            append_encoded(*url.fragment_, static_cast<unsigned char>(c), kFragment);
          } else {
            url.fragment_->append(in.data() + p, static_cast<std::size_t>(q - p));
            p = q - 1;
          }
        }
        break;
    }
    // Tested after the state has run, so the end of input gets handled. A state that stepped back
    // at the end has p = n - 1 here, and the next round shows the end to its successor.
    if (p >= n) break;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Url

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Starts from an empty Url, so a failed parse leaves nothing behind, and the base is only read.
  Url url;
  if (const char* err = Parser::run(input, base, url, std::nullopt)) return make_error(err);
  url.reserialize();
  return url;
}

// Rebuilds href_ from the components, together with the offsets that pathname() uses. It must
// follow every change of a component. Views taken from pathname() earlier are no longer valid
// after it.
void Url::reserialize() {
  // An estimate to avoid regrowing; the 16 covers separators and the port, and going over it costs
  // only a reallocation.
  std::size_t size = scheme_.size() + 1 + username_.size() + password_.size() + host_.size() + 16;
  if (opaque_path_) size += opaque_path_->size();
  for (const auto& s : path_) size += s.size() + 1;
  if (query_) size += query_->size() + 1;
  if (fragment_) size += fragment_->size() + 1;
  std::string out;
  out.reserve(size);
  out.append(scheme_).push_back(':');
  if (host_kind_ != HostKind::None) {
    out.append("//");
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) out.append(":").append(password_);
      out.push_back('@');
    }
    out.append(host_);
    if (port_) out.append(":").append(std::to_string(*port_));
  }
  if (opaque_path_) {
    pathname_begin_ = out.size();
    out.append(*opaque_path_);
  } else {
    // Without a host, a path that begins with an empty segment would be written with two leading
    // slashes and read back as an authority. "/." prevents this, and as pathname_begin_ is set
    // after it, it is not part of the pathname.
    if (host_kind_ == HostKind::None && path_.size() > 1 && path_[0].empty()) out.append("/.");
    pathname_begin_ = out.size();
    for (const auto& s : path_) out.append("/").append(s);
  }
  pathname_end_ = out.size();
  if (query_) out.append("?").append(*query_);
  if (fragment_) out.append("#").append(*fragment_);
  href_ = std::move(out);
}

std::string_view Url::scheme() const { return scheme_; }
std::string_view Url::username() const { return username_; }
std::string_view Url::password() const { return password_; }

// Tells no host (nullopt) from an empty host (an empty view); the difference decides whether "//"
// is written.
std::optional<std::string_view> Url::host() const {
  if (host_kind_ == HostKind::None) return std::nullopt;
  return std::string_view(host_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }
bool Url::has_opaque_path() const { return opaque_path_.has_value(); }

// Returns a copy, so the segments stay usable after the URL changes.
std::optional<std::vector<std::string>> Url::path_segments() const {
  if (opaque_path_) return std::nullopt;
  return path_;
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_begin_, pathname_end_ - pathname_begin_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Special schemes other than "file" have an origin made of scheme, host and port. A blob URL takes
// that of the URL in its path if it is http or https, so the recursion goes only one level deep.
// The rest give "null".
std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ != "file" && is_special_scheme(scheme_)) {
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

// Parses into a separate object, so this URL is unchanged if the value is invalid. It is the only
// setter here that reports failure; the others ignore the parser's error.
Result<void> Url::set_href(std::string_view value) {
  auto parsed = Url::parse(value);
  if (!parsed) return parsed.failure();
  *this = std::move(*parsed);
  return {};
}

void Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The Scheme state acts on a colon, so one is added in case the value has none. If it has, as in
  // "https:x", the parser returns at the first and the rest is ignored.
  input.push_back(':');
  Parser::run(input, nullptr, *this, State::SchemeStart);
  reserialize();
}

void Url::set_username(std::string_view value) {
  if (Parser::cannot_have_credentials_or_port(*this)) return;
  // Encoded directly, without the parser, so "@", "/" and ":" become escapes and cannot end the
  // credentials.
  username_.clear();
  append_encoded(username_, value, kUserinfo);
  reserialize();
}

void Url::set_password(std::string_view value) {
  if (Parser::cannot_have_credentials_or_port(*this)) return;
  password_.clear();
  append_encoded(password_, value, kUserinfo);
  reserialize();
}

void Url::set_host(std::string_view value) {
  if (opaque_path_) return;
  // The value may carry a port as well, which is then set too. set_hostname uses the override that
  // refuses a colon outside brackets.
  Parser::run(value, nullptr, *this, State::Host);
  reserialize();
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  Parser::run(value, nullptr, *this, State::Hostname);
  reserialize();
}

void Url::set_port(std::string_view value) {
  if (Parser::cannot_have_credentials_or_port(*this)) return;
  // Empty text would be an error in the Port state, so removing the port is handled apart.
  if (value.empty()) {
    port_.reset();
  } else {
    Parser::run(value, nullptr, *this, State::Port);
  }
  reserialize();
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  // The Path state appends segments, so the old ones must go first.
  path_.clear();
  Parser::run(value, nullptr, *this, State::PathStart);
  reserialize();
}

// The search and hash setters: an empty value removes the component,
// otherwise the value, without its leading prefix character, is parsed anew.
void Url::set_query_or_fragment(std::optional<std::string>& part, char prefix,
                                std::string_view value) {
  if (value.empty()) {
    part.reset();
  } else {
    if (value.front() == prefix) value.remove_prefix(1);
    // The Query and Fragment states append through the optional, so it must hold an empty string
    // before they run. A value of just the prefix leaves it that way, and the delimiter then stays
    // in href_.
    part.emplace();
    Parser::run(value, nullptr, *this, prefix == '?' ? State::Query : State::Fragment);
  }
  reserialize();
}

void Url::set_search(std::string_view value) { set_query_or_fragment(query_, '?', value); }

void Url::set_hash(std::string_view value) { set_query_or_fragment(fragment_, '#', value); }

std::string Url::protocol_api() const { return scheme_ + ":"; }

std::string Url::host_api() const {
  if (host_kind_ == HostKind::None) return {};
  // A default port is never stored, so it does not appear here either.
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname_api() const {
  return host_kind_ == HostKind::None ? std::string() : host_;
}
std::string Url::port_api() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search_api() const {
  // A missing query and an empty one both give an empty string; query() tells them apart.
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash_api() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // Repairs first, because to_ascii expects valid UTF-8. The repaired temporary lives until the
  // call returns, and the result owns its own text.
  if (!is_valid_utf8(domain)) return to_ascii(repair_utf8(domain), be_strict);
  return to_ascii(domain, be_strict);
}

}  // namespace velmaris::url
