#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "localstate/data_roots.h"

// Names below `native` that a session and the local state must both derive,
// each by one rule: where an operation's journal lives, and which file is an
// endpoint's lock. A session creates them; the local state finds them again.
namespace kestrane::localstate {

// The first 32 characters of the lower-case hex SHA-256 of `text`'s bytes:
// the folder name below native\ops of the operation `text` names.
std::string short_digest_id(std::string_view text);

// native\ops\`journal_dir`.
std::string journal_dir_path(const DataRoots& roots, std::string_view journal_dir);

// native\ops\ followed by short_digest_id of `operation_id`.
std::string operation_journal_dir(const DataRoots& roots, std::string_view operation_id);

// native\endpoints\ followed by the address text exactly as given, "_", the
// port in decimal and ".lock": held without sharing by the endpoint's session
// for its whole life, so that opening it proves no session works there.
std::string endpoint_lock_path(const DataRoots& roots, std::string_view ipv4, std::uint16_t port);

}  // namespace kestrane::localstate
