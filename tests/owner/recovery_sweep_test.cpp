// Recovery over every journal that a process stopping at any call can leave:
// a recovery that opens cuts off the tail of an append that never returned
// and changes nothing else, and the session then answers from the journal as
// a reopen reads it; a refused recovery changes nothing, and is refused with
// the reopen's code, or, where the reopen stops at such a tail, for what the
// journal holds before it, never for the tail.

#include <gtest/gtest.h>

#include <array>

#include "journal/journal.h"
#include "localstate/native_names.h"
#include "operation_journals.h"
#include "owner/endpoint_lock.h"
#include "platform/fault_injection.h"
#include "support/machines/data_root.h"
#include "support/machines/drive_files.h"
#include "support/machines/owner_fixture.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "support/sweeps/fault_sweep.h"

namespace kestrane::owner::testing {
namespace {

using platform::FaultKind;
using test_support::code_of;
using test_support::Tree;
using test_support::tree_of;

constexpr std::array<FaultKind, 4> kWritingCalls = {FaultKind::create, FaultKind::write, FaultKind::flush,
                                                    FaultKind::create_directory};

// Recovery reads no policy: the native folder with its ops and endpoints is all it needs.
localstate::LocalContext bare_native_folder() {
  const localstate::LocalContext context{localstate::data_roots(), std::string(test_support::kTestUserSid)};
  for (const std::string_view folder : {std::string_view("C:\\ProgramData"), std::string_view(context.roots.front()),
                                        std::string_view(context.native)}) {
    test_support::make_folder(folder);
  }
  test_support::make_folder(localstate::native_member_path(context, localstate::kOpsMember));
  test_support::make_folder(localstate::native_member_path(context, localstate::kEndpointsMember));
  return context;
}

// What a reopen of the journal shows; the journal is released again at once.
struct Reopened {
  std::string code;
  util::JsonValue summary;
  bool fenced = false;
};

// `after` is `before` but for the journal's two record files, each cut back
// to a prefix of what it was.
void expect_only_a_tail_cut(const Tree& before, const Tree& after) {
  ASSERT_EQ(before.size(), after.size());
  for (auto was = before.begin(), is = after.begin(); was != before.end(); ++was, ++is) {
    ASSERT_EQ(was->first, is->first);
    const bool record_file = was->first.ends_with("/events.log") || was->first.ends_with("/head-anchors.log");
    if (record_file && was->second != is->second) {
      EXPECT_TRUE(was->second.starts_with(is->second)) << was->first << " changed beyond a cut";
    } else {
      EXPECT_EQ(was->second, is->second) << was->first;
    }
  }
}

Reopened reopen_and_release(std::string_view dir) {
  const auto reopened = journal::Journal::reopen(dir);
  if (!reopened) return Reopened{code_of(reopened), util::JsonValue(), false};
  return Reopened{"OK", reopened->summary().to_value(), reopened->state().fenced()};
}

TEST(RecoverySweep, EveryStoppedOperationRecoversAsItsJournalReopensAndOnlyAnUnacknowledgedTailIsCut) {
  const profile::SessionBinding binding = test_support::valid_write_manifest();
  const std::string digest = profile::binding_sha256(binding);
  localstate::LocalContext context;
  std::string dir;
  const auto runs = test_support::sweep_stopping_after_calls(
      {.setup =
           [&] {
             context = bare_native_folder();
             dir = localstate::operation_journal_dir(context, binding.operation_id);
             ASSERT_TRUE(lock_endpoint(context, binding));
           },
       .act = [&] { write_operation(dir, "00112233445566778899aabbccddeeff", binding, Reached::closed); },
       .check =
           [&](const test_support::FaultPoint*) {
             const Tree before = tree_of(context.native);
             auto session = OwnerSession::recover_existing(context, binding, digest);
             util::JsonValue status;
             util::JsonValue cleanup;
             if (session) {
               status = session->status();
               cleanup = session->cleanup_local("pipe_eof_or_invalid_frame");
               drop_owner_session(std::move(*session));
             }
             const Tree recovered = tree_of(context.native);
             expect_only_a_tail_cut(before, recovered);
             const Reopened reopened = reopen_and_release(dir);
             const auto is_tail = [](const std::string& code) {
               return code == "DURABLE_HEAD_HIGHWATER_MISMATCH" || code == "TORN_RECORD" ||
                      code == "TORN_OR_EXCESS_RECORDS";
             };
             EXPECT_FALSE(is_tail(code_of(session))) << "recovery refused for the tail of an unfinished append";
             if (!session) {
               EXPECT_EQ(recovered, before) << "a refused recovery changed the journal";
             }
             if (session || !is_tail(reopened.code)) {
               EXPECT_EQ(code_of(session), reopened.code);
             }
             if (reopened.code == "OK") {
               EXPECT_EQ(*status.find("journal"), reopened.summary);
               EXPECT_EQ(*status.find("execution_admission_allowed"), util::JsonValue(false));
               EXPECT_TRUE(status.find("budget_remaining_us")->is_null());
               EXPECT_EQ(*cleanup.find("fence_preserved"), util::JsonValue(reopened.fenced));
             }
             EXPECT_EQ(tree_of(context.native), recovered);
           }},
      kWritingCalls);
  EXPECT_GT(runs, 40U);
}

}  // namespace
}  // namespace kestrane::owner::testing
