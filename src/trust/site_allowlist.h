#pragma once

// The write allowlist steps of the site policy check, in the order that check runs them.

#include <cstddef>
#include <string_view>
#include <vector>

#include "trust/site_policy.h"
#include "trust/site_policy_file.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::trust {

inline constexpr std::size_t kMaxAllowEntries = 64;

// Schema, identifiers, entry count and the form of the self-digest text.
util::Result<void> check_allowlist_fields(const AllowlistFile& allowlist);

// The self-digest over the parsed document's allowlist object without its
// "allowlist_sha256" member; `document` is the whole parsed policy file.
util::Result<void> check_allowlist_digest(const util::JsonValue& document, std::string_view allowlist_sha256);

// Each entry in file order, within the profile's hard limits.
util::Result<std::vector<AllowEntry>> read_allow_entries(const std::vector<AllowFile>& entries);

}  // namespace kestrane::trust
