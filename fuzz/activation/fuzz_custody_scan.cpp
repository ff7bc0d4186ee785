// Feeds arbitrary bytes to the custody receipt scan, read as the package
// verification reads a receipt (every repeated member kept). A receipt that
// passes must also pass when only the last of each repeated member is kept,
// and a text without escapes that holds none of the words anywhere passes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "activation/package_verification.h"
#include "util/json_parse.h"

namespace {

bool mentions_private_material(std::string_view text) {
  if (text.find("PRIVATE KEY") != std::string_view::npos) return true;
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::array<std::string_view, 6> words = {"private", "password", "passphrase", "seed", "token", "pkcs8"};
  for (const std::string_view word : words) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrane::util::ByteView bytes(data, size);
  const auto every_member = kestrane::util::parse_json_text(bytes, kestrane::util::RepeatedKeys::keep_all);
  const auto last_members = kestrane::util::parse_json_text(bytes, kestrane::util::RepeatedKeys::keep_last);
  // Keeping repeated members changes what is kept, never what is read.
  if (every_member.has_value() != last_members.has_value()) std::abort();
  if (!every_member) return 0;
  const bool passes = kestrane::activation::scan_custody_receipt(*every_member).ok();
  if (passes && !kestrane::activation::scan_custody_receipt(*last_members).ok()) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!passes && text.find('\\') == std::string_view::npos && !mentions_private_material(text)) std::abort();
  return 0;
}
