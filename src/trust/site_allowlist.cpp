/*
 * Turns the allowlist part of a site policy file into AllowEntry values and answers write queries
 * against them. validate_site_policy runs check_allowlist_fields, check_allowlist_digest and
 * read_allow_entries in that order, and the first failing code is returned. read_allow_entry looks
 * up the device's hard limit with write_hard_limit, and that limit decides whether the value
 * domain must be a bit or a word range. allowlist_permits_write later allows a write when any one
 * accepted entry matches it, so an empty allow list permits no write.
 */
#include "trust/site_allowlist.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "trust/codes.h"
#include "trust/write_limits.h"
#include "util/canonical_json.h"
#include "util/hex.h"
#include "util/text_forms.h"

namespace kestrane::trust {
namespace {

// Upper bound of a word value, so that a range always fits the 16-bit min and max of AllowEntry.
constexpr std::uint64_t kMaxWordValue = 65535;

struct WordRange {
  std::uint16_t min = 0;
  std::uint16_t max = 0;
};

// Exactly {"max":n,"min":m} with m <= n <= 65535.
std::optional<WordRange> word_range(const util::JsonValue& domain) {
  const auto* object = domain.as_object();
  if (object == nullptr || object->size() != 2) return std::nullopt;
  const auto* min = object->find("min");
  const auto* max = object->find("max");
  if (min == nullptr || max == nullptr) return std::nullopt;
  const auto low = min->as_u64();
  const auto high = max->as_u64();
  // Example: {"max":100,"min":5} gives 5 to 100, while {"max":3,"min":7} or a max of 70000 gives
  // none.
  if (!low || !high || *low > *high || *high > kMaxWordValue) return std::nullopt;
  return WordRange{static_cast<std::uint16_t>(*low), static_cast<std::uint16_t>(*high)};
}

bool is_bit_domain(const util::JsonValue& domain) {
  const auto* text = domain.as_string();
  return text != nullptr && *text == "bit";
}

util::Result<AllowEntry> read_allow_entry(const AllowFile& file) {
  const WriteHardLimit* limit = write_hard_limit(file.device);
  // A device name that write_hard_limit does not know is refused before any index check.
  if (limit == nullptr) return codes::SITE_ALLOWLIST_DEVICE;
  // Indexes are inclusive, and the entry must stay within the profile's highest index for its
  // device.
  if (file.index_min > file.index_max || file.index_max > limit->index_max) {
    return codes::SITE_ALLOWLIST_OUTSIDE_PROFILE_HARD_LIMIT;
  }
  AllowEntry entry;
  entry.index_min = static_cast<std::uint32_t>(file.index_min);
  entry.index_max = static_cast<std::uint32_t>(file.index_max);
  // The device is taken from the limit entry, not from the file's text.
  entry.device = limit->device;
  // A bit device needs the text "bit" and keeps is_range false, so permits allows only the values
  // 0 and 1.
  if (!limit->is_word) {
    if (!is_bit_domain(file.value_domain)) return codes::SITE_ALLOWLIST_VALUE_DOMAIN;
    return entry;
  }
  const auto range = word_range(file.value_domain);
  if (!range) return codes::SITE_ALLOWLIST_VALUE_DOMAIN;
  entry.is_range = true;
  entry.min = range->min;
  entry.max = range->max;
  return entry;
}

bool permits(const AllowEntry& entry, WriteDevice device, std::uint32_t index, std::uint16_t value) {
  if (entry.device != device || index < entry.index_min || index > entry.index_max) return false;
  // Index and value bounds are both inclusive. For example, a range entry of 5..100 permits 100
  // and refuses 101.
  return entry.is_range ? entry.min <= value && value <= entry.max : value <= 1;
}

}  // namespace

util::Result<void> check_allowlist_fields(const AllowlistFile& allowlist) {
  if (allowlist.schema != kWriteAllowlistSchema || !util::is_identifier(allowlist.site_id) ||
      !util::is_identifier(allowlist.plc_device_key) || allowlist.allow.size() > kMaxAllowEntries ||
      !util::is_sha256_hex(allowlist.allowlist_sha256)) {
    return codes::SITE_ALLOWLIST_SCHEMA;
  }
  return {};
}

util::Result<void> check_allowlist_digest(const util::JsonValue& document, std::string_view allowlist_sha256) {
  // Only the object form has a member to take; an array form of the policy or of
  // its allowlist passes the record reader and ends here.
  const util::JsonValue* member = document.as_object() == nullptr ? nullptr : document.find("write_allowlist");
  if (member == nullptr || member->as_object() == nullptr) return codes::SITE_ALLOWLIST_SCHEMA;
  // This is a copy, so the parsed document stays whole. Erasing the seal member lets the digest
  // cover every other member in canonical form.
  util::JsonObject unsealed = *member->as_object();
  unsealed.erase("allowlist_sha256");
  const auto text = util::serialize_canonical_json(util::JsonValue(std::move(unsealed)));
  if (!text) return text.error();
  // The comparison is on exact text, so the seal must be written in the hex form that sha256_hex
  // produces.
  if (util::sha256_hex(*text) != allowlist_sha256) return codes::SITE_ALLOWLIST_SHA_MISMATCH;
  return {};
}

util::Result<std::vector<AllowEntry>> read_allow_entries(const std::vector<AllowFile>& entries) {
  std::vector<AllowEntry> allow;
  allow.reserve(entries.size());
  for (const AllowFile& file : entries) {
    auto entry = read_allow_entry(file);
    // The first failing entry decides, and accepted entries keep their file order.
    if (!entry) return entry.error();
    allow.push_back(*entry);
  }
  return allow;
}

bool allowlist_permits_write(const SitePolicy& policy, WriteDevice device, std::uint32_t index, std::uint16_t value) {
  return std::any_of(policy.allow.begin(), policy.allow.end(),
                     [&](const AllowEntry& entry) { return permits(entry, device, index, value); });
}

}  // namespace kestrane::trust
