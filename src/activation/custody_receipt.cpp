/*
 * Refuses a custody receipt that appears to carry private material. It walks the parsed JSON depth
 * first and stops at the first hit: member names are tested case-insensitively for any of the
 * listed words, and string values for the exact text "PRIVATE KEY".
 */
#include <array>
#include <string>
#include <string_view>

#include "activation/codes.h"
#include "activation/package_verification.h"
#include "util/text_forms.h"

namespace kestrane::activation {
namespace {

// Tested in this order.
constexpr std::array<std::string_view, 6> kPrivateWords = {"private", "password", "passphrase",
                                                           "seed",    "token",    "pkcs8"};
constexpr std::string_view kPrivateKeyText = "PRIVATE KEY";

// Folds only ASCII letters, then looks for each word anywhere in the name: "apiToken" folds to
// "apitoken" and matches "token".
bool names_private_material(std::string_view name) {
  const std::string folded = util::ascii_lowered(name);
  for (const std::string_view word : kPrivateWords) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

bool holds_private_material(const util::JsonValue& value) {
  if (const auto* object = value.as_object()) {
    for (const auto& [name, member] : *object) {
      if (names_private_material(name) || holds_private_material(member)) return true;
    }
    return false;
  }
  if (const auto* array = value.as_array()) {
    for (const auto& element : *array) {
      if (holds_private_material(element)) return true;
    }
    return false;
  }
  // Numbers, booleans and null never match; string values are not tested for the words, and the
  // key-text match is case-sensitive.
  const auto* text = value.as_string();
  return text != nullptr && text->find(kPrivateKeyText) != std::string::npos;
}

}  // namespace

util::Result<void> scan_custody_receipt(const util::JsonValue& receipt) {
  if (holds_private_material(receipt)) return codes::NONPUBLIC_CUSTODY_RECEIPT;
  return {};
}

}  // namespace kestrane::activation
