#pragma once

// Operation journals as sessions leave them behind, written through the real
// journal on a test's private drive, for the tests of what the local state
// and settlement read back from them.

#include <cstdint>
#include <string>
#include <string_view>

#include "profile/session_binding.h"

namespace kestrane::test_support {

// The fixture manifests (manifest_fixtures.h) of the operation `operation_id`,
// at the fixture endpoint's address with the port `port`.
profile::SessionBinding write_binding_for(std::string operation_id, std::uint16_t port);
profile::SessionBinding read_binding_for(std::string operation_id, std::uint16_t port);

// How far an operation got before its process ended.
enum class JournalShape {
  created,        // its initialization and no event
  settled_write,  // open, one write and close, each observed clean and receipted
  may_only,       // open, then a write let reach the PLC: its may event and nothing after
  fenced_write,   // open, then a write whose outcome is unknown: fenced, so nothing follows
  reads_only,     // open, one read and close, all clean
};

inline constexpr std::string_view kFixtureJournalId = "0123456789abcdef0123456789abcdef";

// The journal of `binding`, of that shape, in the new folder `dir` (its
// parent must exist); released before this returns. Fails the test when the
// journal refuses a step.
void write_journal(std::string_view dir, const profile::SessionBinding& binding, JournalShape shape,
                   std::string_view journal_id = kFixtureJournalId);

// Copies every member of the folder `from` into the new folder `to`.
void copy_folder(std::string_view from, std::string_view to);

}  // namespace kestrane::test_support
