#pragma once

// Journals on a test's private drive: made and driven through the journal as
// the session drives it, read back and copied with edits through the seam.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/observation.h"
#include "journal/events.h"
#include "journal/journal.h"
#include "journal/step_request.h"
#include "support/machines/drive_files.h"
#include "support/machines/journal_steps.h"
#include "support/machines/private_drives.h"
#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::journal::testing {

inline constexpr std::string_view kOpsDir = "C:\\ops";
inline const std::string kJournalId = "00112233445566778899aabbccddeeff";

std::string journal_dir(std::string_view name = kJournalId);

// A new journal of the sample operation in `dir`.
util::Result<Journal> new_journal(std::string_view dir = journal_dir());

using test_support::run_step;
using test_support::StepPoint;

// The events of the journal in `dir`, read through the log store; the journal
// must not be held.
std::vector<Event> events_on_disk(std::string_view dir);
// The names in a folder, sorted.
std::vector<std::string> names_in(std::string_view dir);

// One member of a copied journal directory: replaced by `content`, or left out.
struct MemberEdit {
  std::string name;
  std::optional<util::Bytes> content;
};
// Copies the journal directory `from` (not held) to the new `to`, member by
// member, with `edits` applied; an edit naming no member adds one.
void copy_journal(std::string_view from, std::string_view to, const std::vector<MemberEdit>& edits = {});

// Each test gets its own C: holding an empty C:\ops.
class JournalTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override;
};

}  // namespace kestrane::journal::testing
