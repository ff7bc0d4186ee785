/*
 * Checks how opening a chained log judges the directory it finds. A table of single corruptions,
 * each applied to a valid three-note log, must give its own error code, and the same code again on
 * a second open. Paired faults show which check comes first when both could fire. Other tests
 * cover a valid or empty log, the record bound, the root path, the owner lock, the marker and the
 * journal's filter for extra members. The last test checks that an open log is held against a
 * second open, both in this process and in a child process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chained_log/chained_log.h"
#include "chained_log/codes.h"
#include "chained_log/frame.h"
#include "guards/codes.h"
#include "log_files.h"
#include "platform/test_hooks.h"
#include "platform/windows_numbers.h"
#include "support/child_bodies.h"
#include "support/test_text.h"
#include "util/codes.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::chained_log::testing {
namespace {

KESTRANE_ERROR_CODE(OPEN_DROPPED);  // a code of this test only

using OpenLog = util::Result<NoteLog>;

// Three notes give each corruption a first, middle and last frame to work on.
LogFiles valid_files() { return spell_out_log(3); }

// Returns a factory rather than files, so each row builds fresh files and one row's edit never
// carries into another.
template <typename Edit>
std::function<LogFiles()> edited(Edit edit) {
  return [edit] {
    LogFiles files = valid_files();
    edit(files);
    return files;
  };
}

// The tweaks act while the chain is spelled out, so later records chain from the changed ones.
std::function<LogFiles()> tweaked(ChainTweaks tweaks) {
  return [tweaks] { return spell_out_log(3, tweaks); };
}

// Writes `length` big-endian over the 4 bytes at `at`. For example, 262,145 is 0x00040001 and is
// written as 00 04 00 01.
void put_length(util::Bytes& file, std::size_t at, std::uint32_t length) {
  for (std::size_t i = 0; i < 4; ++i) file.at(at + i) = static_cast<std::uint8_t>(length >> (24 - 8 * i));
}

using test_support::text_of;

// Each row starts from a valid log of three notes and changes one thing.
struct Corruption {
  // Shown by SCOPED_TRACE, so a failure names its row.
  const char* name;
  std::function<LogFiles()> files;
  // Null where the files alone carry the fault, otherwise adds a member after the directory is
  // written.
  std::function<void(const std::string& dir)> add_to_directory;
  util::Code code;
};

std::vector<Corruption> corruption_table() {
  // One frame's length, which is also the offset of the second frame. The length edits below
  // rewrite the second event frame's length field.
  const std::size_t first_frame = valid_files().events.size() / 3;  // every note frame has the same length
  return {
      {"torn last event frame", edited([](LogFiles& f) { f.events.pop_back(); }), nullptr,
       chained_log::codes::TORN_RECORD},
      {"torn last anchor frame", edited([](LogFiles& f) { f.anchors.resize(f.anchors.size() - 40); }), nullptr,
       chained_log::codes::TORN_RECORD},
      {"3 bytes of a new frame", edited([](LogFiles& f) {
         // Three bytes after the last whole frame, too few to hold a length field.
         f.events.insert(f.events.end(), {0, 0, 1});
       }),
       nullptr, chained_log::codes::TORN_OR_EXCESS_RECORDS},
      {"payload byte flipped", edited([](LogFiles& f) { f.events.at(10) ^= 0x20; }), nullptr,
       chained_log::codes::RECORD_DIGEST_MISMATCH},
      {"digest byte flipped", edited([](LogFiles& f) { f.anchors.back() ^= 0x01; }), nullptr,
       chained_log::codes::RECORD_DIGEST_MISMATCH},
      {"frame length 0", edited([=](LogFiles& f) { put_length(f.events, first_frame, 0); }), nullptr,
       chained_log::codes::FRAME_LENGTH_INVALID},
      {"frame length 262,145", edited([=](LogFiles& f) { put_length(f.events, first_frame, 262'145); }), nullptr,
       chained_log::codes::FRAME_LENGTH_INVALID},
      {"two events swapped", edited([](LogFiles& f) {
         // Each frame is still sound on its own, but the order breaks the chain.
         auto frames = frames_of(f.events);
         std::swap(frames[0], frames[1]);
         f.events = joined(frames);
       }),
       nullptr, chained_log::codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH},
      {"an anchor missing", edited([](LogFiles& f) {
         // Drops the middle anchor, so the anchors file has one fewer record than events.log.
         auto frames = frames_of(f.anchors);
         frames.erase(frames.begin() + 1);
         f.anchors = joined(frames);
       }),
       nullptr, chained_log::codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"an anchor ahead of its event",
       [] {
         LogFiles files = valid_files();
         // spell_out_log is deterministic, so these four anchors match the three events and add
         // one anchor that has no event.
         files.anchors = spell_out_log(4).anchors;
         return files;
       },
       nullptr, chained_log::codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"events ahead of anchors",
       [] {
         LogFiles files = valid_files();
         files.events = spell_out_log(4).events;
         return files;
       },
       nullptr, chained_log::codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"anchor end one byte short", tweaked({nullptr, [](std::size_t i, HeadAnchor& a) { a.event_end -= (i == 1); }}),
       nullptr, chained_log::codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH},
      {"anchor digest in upper case",
       tweaked({nullptr,
                [](std::size_t i, HeadAnchor& a) {
                  // Only the third anchor changes: the first character of its event digest becomes
                  // 'A'.
                  if (i == 2) a.event_sha256[0] = 'A';
                }}),
       nullptr, chained_log::codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH},
      {"wrong log id in one record",
       tweaked({[](std::size_t i, Envelope<Note>& e) {
                  // Only the second envelope's log id changes. The chain still links through it,
                  // so only the id check can catch it.
                  if (i == 1) e.log_id = "ffffffffffffffffffffffffffffffff";
                },
                nullptr}),
       nullptr, chained_log::codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH},
      {"wrong previous digest",
       tweaked({[](std::size_t i, Envelope<Note>& e) {
                  // The third envelope points back to genesis instead of the second payload's
                  // digest.
                  if (i == 2) e.previous_sha256 = kGenesisDigest;
                },
                nullptr}),
       nullptr, chained_log::codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH},
      {"sequences from 0",
       tweaked(
           {[](std::size_t, Envelope<Note>& e) { --e.sequence; }, [](std::size_t, HeadAnchor& a) { --a.sequence; }}),
       nullptr, chained_log::codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH},
      {"schema of one record",
       tweaked({[](std::size_t i, Envelope<Note>& e) {
                  // One envelope carries a schema other than the one the log is opened with.
                  if (i == 0) e.schema = "kestrane-test-notes/2";
                },
                nullptr}),
       nullptr, chained_log::codes::CHAIN_OR_HEAD_ANCHOR_MISMATCH},
      {"schema of the initialization", edited([](LogFiles& f) {
         // Rebuilt rather than edited so it is still a well-formed record, wrong only in its
         // schema.
         f.initialization =
             util::serialize_record_bytes(Initialization<SegmentMeta>{"kestrane-test-notes/2", kLogId, kFirstSegment});
       }),
       nullptr, chained_log::codes::INITIALIZATION_ANCHOR_INVALID},
      {"schema of the owner lock", edited([](LogFiles& f) { f.owner_lock = owner_lock_text("other/1"); }), nullptr,
       chained_log::codes::OWNER_ANCHOR_INVALID},
      {"owner lock with CRLF", edited([](LogFiles& f) { f.owner_lock.insert(f.owner_lock.size() - 1, "\r"); }), nullptr,
       chained_log::codes::OWNER_ANCHOR_INVALID},
      {"owner lock without line feed", edited([](LogFiles& f) { f.owner_lock.pop_back(); }), nullptr,
       chained_log::codes::OWNER_ANCHOR_INVALID},
      {"log id in upper case", edited([](LogFiles& f) {
         // The same id as kLogId except for letter case.
         f.initialization = util::serialize_record_bytes(
             Initialization<SegmentMeta>{std::string(kSchema), "0123456789ABCDEF0123456789abcdef", kFirstSegment});
       }),
       nullptr, chained_log::codes::INITIALIZATION_ANCHOR_INVALID},
      {"log id of 31 characters", edited([](LogFiles& f) {
         // One character short of the 32 that kLogId has.
         f.initialization = util::serialize_record_bytes(
             Initialization<SegmentMeta>{std::string(kSchema), kLogId.substr(1), kFirstSegment});
       }),
       nullptr, chained_log::codes::INITIALIZATION_ANCHOR_INVALID},
      {"initialization with a blank",
       edited([](LogFiles& f) { f.initialization = test_support::bytes_of(" " + text_of(f.initialization)); }), nullptr,
       chained_log::codes::INITIALIZATION_INVALID},
      {"initialization with a line feed", edited([](LogFiles& f) { f.initialization.push_back('\n'); }), nullptr,
       chained_log::codes::INITIALIZATION_INVALID},
      {"event keys in another order", edited([](LogFiles& f) {
         // Rewrites the second event with the same values but with its keys in another order.
         auto frames = frames_of(f.events);
         const auto envelope =
             util::parse_strict_record<Envelope<Note>>(util::ByteView(frames[1]).subspan(4, frames[1].size() - 36))
                 .value();
         // The sequence and note values are written out by hand to match frames[1].
         const std::string reordered = R"({"log_id":")" + envelope.log_id + R"(","schema":")" + envelope.schema +
                                       R"(","sequence":2,"previous_sha256":")" + envelope.previous_sha256 +
                                       R"(","record":{"text":"note 2","value":2}})";
         // Re-framing gives a sound frame with a matching trailer, so only the strict parse of the
         // payload can refuse it.
         frames[1] = frame_record(util::as_bytes(reordered)).value().bytes;
         f.events = joined(frames);
       }),
       nullptr, chained_log::codes::EVENT_RECORD_INVALID},
      {"anchor with a blank", edited([](LogFiles& f) {
         // The blank goes after the anchor's JSON, and the record is re-framed so that only its
         // parse fails.
         auto frames = frames_of(f.anchors);
         const std::string payload(frames[0].begin() + 4, frames[0].end() - 32);
         frames[0] = frame_record(util::as_bytes(payload + " ")).value().bytes;
         f.anchors = joined(frames);
       }),
       nullptr, chained_log::codes::ANCHOR_RECORD_INVALID},
      {"an extra file", valid_files, [](const std::string& dir) { make_file(util::join_path(dir, "notes.txt"), ""); },
       chained_log::codes::UNKNOWN_LOG_MEMBER},
      {"an extra folder", valid_files, [](const std::string& dir) { make_folder(util::join_path(dir, "sub")); },
       chained_log::codes::UNKNOWN_LOG_MEMBER},
      {"a member name in another case", valid_files,
       [](const std::string& dir) { make_file(util::join_path(dir, "Events.log"), ""); },
       chained_log::codes::UNKNOWN_LOG_MEMBER},
      {"a non-Unicode member name", valid_files,
       [](const std::string& dir) { make_file(util::join_path(dir, "bad\xff.txt"), ""); },
       chained_log::codes::UNKNOWN_LOG_MEMBER},
      {"a marker file", valid_files, [](const std::string& dir) { make_file(util::join_path(dir, kMarkerName), ""); },
       chained_log::codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT},
      {"a marker folder", valid_files, [](const std::string& dir) { make_folder(util::join_path(dir, kMarkerName)); },
       chained_log::codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT},
  };
}

TEST_F(LogTest, EachCorruptionGivesItsOwnCode) {
  const auto table = corruption_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Corruption& row = table[i];
    SCOPED_TRACE(row.name);
    // A folder per row keeps the rows apart.
    const std::string dir = log_path("case-" + std::to_string(i));
    write_log_directory(dir, row.files());
    // Extra members are added after the four members are written.
    if (row.add_to_directory) row.add_to_directory(dir);
    const OpenLog opened = NoteLog::open(dir, kSchema);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), util::ErrorCode(row.code));
    // Nothing stays held after a refusal, so the same open refuses the same way.
    const OpenLog again = NoteLog::open(dir, kSchema);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), util::ErrorCode(row.code));
  }
}

// A blank after the record makes frame `index` of a record file unreadable
// as a record while its frame stays sound.
void blank_after_record(util::Bytes& file, std::size_t index) {
  // The payload lies between the 4-byte length and the 32-byte trailer.
  auto frames = frames_of(file);
  const std::string payload(frames.at(index).begin() + 4, frames.at(index).end() - 32);
  frames.at(index) = frame_record(util::as_bytes(payload + " ")).value().bytes;
  file = joined(frames);
}

// Two faults at once: the check that comes first in the open decides the code,
// wherever in the files the other fault stands.
TEST_F(LogTest, OfTwoFaultsTheEarlierCheckDecides) {
  // Spoils the second event, at index 1.
  const auto unreadable_event = [](LogFiles& f) { blank_after_record(f.events, 1); };
  const struct {
    const char* name;
    std::function<void(LogFiles&)> edit;
    ChainTweaks tweaks;
    util::Code code;
  } cases[] = {
      {"an unreadable event, a torn anchors file",
       [&](LogFiles& f) {
         unreadable_event(f);
         f.anchors.resize(f.anchors.size() - 40);
       },
       {},
       chained_log::codes::TORN_RECORD},
      {"an unreadable event, an anchor missing",
       [&](LogFiles& f) {
         unreadable_event(f);
         auto frames = frames_of(f.anchors);
         frames.pop_back();
         f.anchors = joined(frames);
       },
       {},
       chained_log::codes::DURABLE_HEAD_HIGHWATER_MISMATCH},
      {"an unreadable event after an unreadable anchor",
       [](LogFiles& f) {
         blank_after_record(f.events, 2);
         blank_after_record(f.anchors, 1);
       },
       {},
       chained_log::codes::ANCHOR_RECORD_INVALID},
      {"an unreadable event beside an unreadable anchor",
       [&](LogFiles& f) {
         unreadable_event(f);
         blank_after_record(f.anchors, 1);
       },
       {},
       chained_log::codes::EVENT_RECORD_INVALID},
      {"an event off the chain beside an unreadable anchor", [](LogFiles& f) { blank_after_record(f.anchors, 1); },
       ChainTweaks{[](std::size_t i, Envelope<Note>& e) {
                     if (i == 1) e.log_id = "ffffffffffffffffffffffffffffffff";
                   },
                   nullptr},
       chained_log::codes::ANCHOR_RECORD_INVALID},
      {"a torn events file after an unreadable event",
       [&](LogFiles& f) {
         unreadable_event(f);
         f.events.pop_back();
       },
       {},
       chained_log::codes::TORN_RECORD},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Tweaks apply while the chain is built, and the edit is applied after.
    LogFiles files = spell_out_log(3, cases[i].tweaks);
    cases[i].edit(files);
    const std::string dir = log_path("pair-" + std::to_string(i));
    write_log_directory(dir, files);
    EXPECT_EQ(NoteLog::open(dir, kSchema).error(), util::ErrorCode(cases[i].code));
  }
}

TEST_F(LogTest, AValidLogOpensWithEveryRecordAndBothHeads) {
  const LogFiles files = valid_files();
  write_log_directory(log_path("good"), files);
  const OpenLog log = NoteLog::open(log_path("good"), kSchema);
  ASSERT_TRUE(log) << log.error().code;
  EXPECT_EQ(log->records(), (std::vector<Note>{note(1), note(2), note(3)}));
  EXPECT_EQ(log->log_id(), kLogId);
  EXPECT_EQ(log->meta(), kFirstSegment);
  const auto events = frames_of(files.events);
  const auto anchors = frames_of(files.anchors);
  // Each head is the digest of the last payload in its file.
  EXPECT_EQ(log->head(), util::sha256_hex(util::ByteView(events.back()).subspan(4, events.back().size() - 36)));
  EXPECT_EQ(log->anchor_head(),
            util::sha256_hex(util::ByteView(anchors.back()).subspan(4, anchors.back().size() - 36)));
  EXPECT_EQ(log->events_len(), files.events.size());
  EXPECT_EQ(log->anchors_len(), files.anchors.size());
  EXPECT_EQ(log->record_capacity(), 1000u);
  EXPECT_FALSE(log->poisoned());
  EXPECT_EQ(log->marker_handle_count(), 0u);
}

TEST_F(LogTest, AnEmptyLogOpensAtTheGenesisDigest) {
  // A log of zero notes: an owner lock, an initialization and two empty record files.
  write_log_directory(log_path("empty"), spell_out_log(0));
  const OpenLog log = NoteLog::open(log_path("empty"), kSchema);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->records().empty());
  EXPECT_EQ(log->head(), kGenesisDigest);
  EXPECT_EQ(log->anchor_head(), kGenesisDigest);
  EXPECT_EQ(log->events_len(), 0u);
}

TEST_F(LogTest, ASegmentHoldsAtMostAThousandRecords) {
  // 1000 records is the default capacity, and one more is refused as excess.
  write_log_directory(log_path("full"), spell_out_log(1000));
  EXPECT_EQ(NoteLog::open(log_path("full"), kSchema)->records().size(), 1000u);
  write_log_directory(log_path("over"), spell_out_log(1001));
  EXPECT_EQ(NoteLog::open(log_path("over"), kSchema).error(),
            util::ErrorCode(chained_log::codes::TORN_OR_EXCESS_RECORDS));
}

TEST_F(LogTest, TheRootMustBeAnExistingDirectory) {
  // A missing root is reported with the operating system's own error kept beside the code.
  const OpenLog missing = NoteLog::open(log_path("missing"), kSchema);
  EXPECT_EQ(missing.error().code, chained_log::codes::LOG_ROOT_MISSING);
  EXPECT_EQ(missing.error().os_error, platform::win_error::file_not_found);
  make_file(log_path("plain"), "");
  EXPECT_EQ(NoteLog::open(log_path("plain"), kSchema).error(),
            util::ErrorCode(chained_log::codes::LOG_ROOT_NOT_DIRECTORY));
  // A relative path is refused before the file system is looked at.
  EXPECT_EQ(NoteLog::open("logs\\relative", kSchema).error().code, util::codes::ABSOLUTE_PATH_REQUIRED);
}

TEST_F(LogTest, AMissingOrOversizedOwnerLockIsRefused) {
  make_folder(log_path("bare"));
  // With no owner lock, the exclusive open of the lock fails first, with file-not-found.
  const OpenLog bare = NoteLog::open(log_path("bare"), kSchema);
  EXPECT_EQ(bare.error(),
            util::ErrorCode(guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED, platform::win_error::file_not_found));

  LogFiles files = valid_files();
  // 257 bytes of owner lock are refused as being past the file's bound.
  files.owner_lock = std::string(257, 'x');
  write_log_directory(log_path("big"), files);
  EXPECT_EQ(NoteLog::open(log_path("big"), kSchema).error(),
            util::ErrorCode(chained_log::codes::FILE_BOUND_OR_TYPE_INVALID));
}

TEST_F(LogTest, TheMarkerRefusesBeforeTheInitializationIsOpened) {
  const std::string dir = log_path("marked");
  make_folder(dir);
  make_file(util::join_path(dir, kOwnerLockName), util::as_bytes(owner_lock_text(kSchema)));
  // No initialization exists. The marker is still what refuses, because it is checked first.
  make_file(util::join_path(dir, kMarkerName), util::as_bytes("anything"));
  EXPECT_EQ(NoteLog::open(dir, kSchema).error(),
            util::ErrorCode(chained_log::codes::PERSISTENCE_UNCERTAIN_MARKER_PRESENT));
}

TEST_F(LogTest, DamageIsReportedBeforeAStrayMember) {
  LogFiles files = valid_files();
  files.events.at(10) ^= 0x20;
  write_log_directory(log_path("both"), files);
  // Record damage is reported even though an unknown member is also present, so the member scan
  // comes later.
  make_file(util::join_path(log_path("both"), "stray.txt"), "");
  EXPECT_EQ(NoteLog::open(log_path("both"), kSchema).error(),
            util::ErrorCode(chained_log::codes::RECORD_DIGEST_MISMATCH));
}

bool is_may_marker_name(std::string_view name) {
  // For example, "may-0001-aaaaaaaaaaaaaaaa.json" is 4 + 4 + 1 + 16 + 5 = 30 characters and
  // passes, while "may-1-aaaa.json" (15) fails.
  return name.size() == 30 && name.starts_with("may-") && name.ends_with(".json");
}

util::Result<OpenedJournalLog<Note, SegmentMeta>> open_journal(const std::string& dir, std::uint64_t capacity) {
  // Opens as a journal, which admits extra members that the filter accepts.
  return open_journal_log<Note, SegmentMeta>(dir, kSchema, capacity, is_may_marker_name);
}

TEST_F(LogTest, AJournalAdmitsFilteredMembersAndReturnsThemSorted) {
  const std::string dir = log_path("journal");
  write_log_directory(dir, valid_files());
  const std::vector<std::string> names = {"may-0002-bbbbbbbbbbbbbbbb.json", "may-0001-ffffffffffffffff.json",
                                          "may-0001-aaaaaaaaaaaaaaaa.json"};
  for (const auto& name : names) make_file(util::join_path(dir, name), "");
  const auto opened = open_journal(dir, 400);
  ASSERT_TRUE(opened) << opened.error().code;
  // Returned as full paths in sorted order: 0001-a…, then 0001-f…, then 0002-….
  EXPECT_EQ(opened->extra_members,
            (std::vector<std::string>{util::join_path(dir, names[2]), util::join_path(dir, names[1]),
                                      util::join_path(dir, names[0])}));
  EXPECT_EQ(opened->log.record_capacity(), 400u);
}

TEST_F(LogTest, AJournalRefusesNamesItsFilterRefusesAndFramesPastItsCapacity) {
  const std::string dir = log_path("journal");
  write_log_directory(dir, valid_files());
  // Three records are over a capacity of 2 but exactly fill a capacity of 3.
  EXPECT_EQ(open_journal(dir, 2).error(), util::ErrorCode(chained_log::codes::TORN_OR_EXCESS_RECORDS));
  ASSERT_TRUE(open_journal(dir, 3));
  // Wrong length for the filter, so the name is an unknown member.
  make_file(util::join_path(dir, "may-1-aaaa.json"), "");
  EXPECT_EQ(open_journal(dir, 3).error(), util::ErrorCode(chained_log::codes::UNKNOWN_LOG_MEMBER));
}

TEST_F(LogTest, ANonUnicodeNameIsRefusedEvenWhenTheFilterWouldAdmitIt) {
  const std::string dir = log_path("journal");
  write_log_directory(dir, valid_files());
  // The name is 30 bytes and has the filter's prefix and suffix, but it is not valid Unicode and
  // is refused before the filter is asked.
  make_file(util::join_path(dir, "may-0001-aaaaaaaaaaaaaaa\xff.json"), "");
  EXPECT_EQ(open_journal(dir, 400).error(), util::ErrorCode(chained_log::codes::UNKNOWN_LOG_MEMBER));
}

// In a child: 0 when the log at the path given is refused as held.
KESTRANE_CHILD_BODY(log_open_refused_as_held) {
  // Returns 0 only for a refusal that carries exactly the sharing-violation error, and 1 for a
  // successful open or any other error.
  const auto opened = NoteLog::open(arguments.at(0), kSchema);
  return !opened && opened.error() == util::ErrorCode(guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED,
                                                      platform::win_error::sharing_violation)
             ? 0
             : 1;
}

TEST_F(LogTest, ASecondOpenIsRefusedWhileTheFirstHoldsTheLog) {
  write_log_directory(log_path("held"), valid_files());
  OpenLog first = NoteLog::open(log_path("held"), kSchema);
  ASSERT_TRUE(first);
  const util::ErrorCode held(guards::codes::EXCLUSIVE_FILE_OPEN_REFUSED, platform::win_error::sharing_violation);
  // A second open within the same process is refused as well.
  EXPECT_EQ(NoteLog::open(log_path("held"), kSchema).error(), held);
  EXPECT_EQ(platform::test_hooks::run_in_child_process(log_open_refused_as_held, {log_path("held")}), 0)
      << "another process opened a held log";
  // The holder can still append while others are refused.
  ASSERT_TRUE(first->append(note(4)));
  // Dropping the first log releases its hold, so the log can be reopened with all four records.
  first = util::ErrorCode(OPEN_DROPPED);
  EXPECT_EQ(NoteLog::open(log_path("held"), kSchema)->records().size(), 4u);
}

}  // namespace
}  // namespace kestrane::chained_log::testing
