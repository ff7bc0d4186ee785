#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace kestrane::util {

// The text form "S-1-<authority>-<sub>-..." of a SID given in its stored binary
// form, or none when the bytes are not a revision-1 SID with at most 15
// sub-authorities that fits in them. Bytes after the SID are ignored.
std::optional<std::string> sid_to_text(ByteView sid);

// True for the SID text of an ordinary local or domain account:
// "S-1-5-21-<d>-<d>-<d>-<rid>" with a relative identifier of at least 1000.
// Built-in accounts (Administrator 500, Guest 501) and every well-known SID are
// not ordinary accounts.
bool is_account_sid(std::string_view sid);

}  // namespace kestrane::util
