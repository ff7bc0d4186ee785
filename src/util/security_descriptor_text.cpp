/*
 * Parses the one security-descriptor text form this system writes into a SecurityDescriptor. A
 * TextReader consumes the text from the front. read_security_descriptor_text takes the owner, the
 * group, the optional protection mark and then each parenthesised entry through read_entry.
 * read_entry hands its fields to flags_of, rights_of and sid_of, and any of these returns none on
 * a token it does not know, so the first unexpected byte fails the whole read.
 */
#include "util/security_descriptor_text.h"

#include <cstdint>

namespace kestrane::util {
namespace {

constexpr std::string_view kSystemSid = "S-1-5-18";
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// A text read from the front, one token at a time.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : rest_(text) {}

  bool take(std::string_view token) {
    // Comparing a prefix of rest_ also covers a rest shorter than the token: that substring is
    // shorter, so it is never equal.
    if (rest_.substr(0, token.size()) != token) return false;
    rest_.remove_prefix(token.size());
    return true;
  }
  // Everything up to the first of `stops` (or the end), taken.
  std::string_view take_until(std::string_view stops) {
    const auto end = rest_.find_first_of(stops);
    const std::string_view taken = rest_.substr(0, end);
    rest_.remove_prefix(taken.size());
    return taken;
  }
  // Everything up to the first `marker` (or the end), taken.
  std::string_view take_until_marker(std::string_view marker) {
    const std::string_view taken = rest_.substr(0, rest_.find(marker));
    rest_.remove_prefix(taken.size());
    return taken;
  }
  bool at_end() const { return rest_.empty(); }
  bool next_is(char c) const { return !rest_.empty() && rest_.front() == c; }

 private:
  std::string_view rest_;
};

// Each alias maps to its fixed SID text, so an alias and its full text give the same stored SID.
std::optional<std::string> sid_of(std::string_view token) {
  if (token == "SY") return std::string(kSystemSid);
  if (token == "BA") return std::string(kAdministratorsSid);
  // Any other token must start with "S-1-" and must also be accepted by encode_sid; it is then
  // kept exactly as written.
  if (token.substr(0, 4) != "S-1-" || !encode_sid(token)) return std::nullopt;
  return std::string(token);
}

std::optional<std::uint8_t> flags_of(std::string_view token) {
  constexpr std::pair<std::string_view, std::uint8_t> kFlags[] = {{"OI", kAceObjectInherit},
                                                                  {"CI", kAceContainerInherit},
                                                                  {"NP", kAceNoPropagateInherit},
                                                                  {"IO", kAceInheritOnly},
                                                                  {"ID", kAceInherited}};
  // Flags are two-letter codes run together. For example, "OICI" gives 0x01 | 0x02 = 0x03. A token
  // of odd length cannot be split into codes.
  if (token.size() % 2 != 0) return std::nullopt;
  std::uint8_t flags = 0;
  for (std::size_t at = 0; at < token.size(); at += 2) {
    bool known = false;
    for (const auto& [name, bit] : kFlags) {
      // A code whose bit is already set does not match, so a repeated flag such as "OIOI" is
      // refused.
      if (token.substr(at, 2) == name && (flags & bit) == 0) {
        flags = static_cast<std::uint8_t>(flags | bit);
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  return flags;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> rights_of(std::string_view token) {
  if (token == "FA") return kMaskFullControl;
  // At most eight hex digits may follow "0x", which keeps the shifted mask within 32 bits;
  // hex_digit accepts both letter cases.
  if (token.substr(0, 2) != "0x" || token.size() < 3 || token.size() > 10) return std::nullopt;
  std::uint32_t mask = 0;
  for (const char c : token.substr(2)) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    mask = (mask << 4) | static_cast<std::uint32_t>(digit);
  }
  return mask;
}

// "(<type>;<flags>;<rights>;;;<sid>)", the parentheses included.
std::optional<AclEntry> read_entry(TextReader& reader) {
  // Example: "(A;OICI;FA;;;SY)" gives an allowed entry with flags 0x03, the full-control mask and
  // the system SID.
  if (!reader.take("(")) return std::nullopt;
  AclEntry entry;
  if (reader.take("A;")) {
    entry.type = kAceAccessAllowed;
  } else if (reader.take("D;")) {
    entry.type = kAceAccessDenied;
  } else {
    return std::nullopt;
  }
  const auto flags = flags_of(reader.take_until(";)"));
  if (!flags || !reader.take(";")) return std::nullopt;
  const auto rights = rights_of(reader.take_until(";)"));
  // The object type and inherited object type stay empty.
  if (!rights || !reader.take(";;;")) return std::nullopt;
  auto sid = sid_of(reader.take_until(";)"));
  if (!sid || !reader.take(")")) return std::nullopt;
  entry.flags = *flags;
  entry.mask = *rights;
  entry.sid = std::move(*sid);
  return entry;
}

}  // namespace

std::optional<SecurityDescriptor> read_security_descriptor_text(std::string_view text) {
  TextReader reader(text);
  // Neither "G:" nor "D:" can stand inside a SID text or an alias.
  if (!reader.take("O:")) return std::nullopt;
  // The owner runs up to the first "G:". If the marker is missing, the owner runs to the end of
  // the text and the take that follows fails.
  auto owner = sid_of(reader.take_until_marker("G:"));
  if (!owner || !reader.take("G:")) return std::nullopt;
  auto group = sid_of(reader.take_until_marker("D:"));
  if (!group || !reader.take("D:")) return std::nullopt;
  // A "P" right after "D:" marks the DACL as protected. Entries are then read for as long as the
  // next byte is '('.
  SecurityDescriptor descriptor{std::move(*owner), std::move(*group), reader.take("P"), {}};
  while (reader.next_is('(')) {
    auto entry = read_entry(reader);
    if (!entry) return std::nullopt;
    descriptor.dacl.push_back(std::move(*entry));
  }
  // The descriptor is refused if it has no entry or if trailing text is left that is not an entry.
  if (descriptor.dacl.empty() || !reader.at_end()) return std::nullopt;
  return descriptor;
}

}  // namespace kestrane::util
