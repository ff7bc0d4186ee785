#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "chained_log/chained_log.h"
#include "chained_log/records.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "util/bytes.h"
#include "util/json_record.h"

// A small record type of the tests' own, and tools that spell out, write,
// read and take apart log directories through the platform seam.
namespace kestrane::chained_log::testing {

struct Note {
  std::string text;
  std::uint64_t value = 0;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("text", &Note::text), util::json_field("value", &Note::value)};
  }
  friend bool operator==(const Note&, const Note&) = default;
};
KESTRANE_JSON_RECORD(Note);

// Stands in for a journal's meta: any record type may be a log's meta.
struct Label {
  std::string name;

  static constexpr auto json_fields() { return std::tuple{util::json_field("name", &Label::name)}; }
};
KESTRANE_JSON_RECORD(Label);

using NoteLog = ChainedLog<Note>;
using LabelledLog = ChainedLog<Note, Label>;

inline constexpr std::string_view kSchema = "kestrane-test-notes/1";
inline const std::string kLogId = "0123456789abcdef0123456789abcdef";
inline const SegmentMeta kFirstSegment{1, kGenesisDigest, 0, 0};

Note note(std::uint64_t value);

// The bytes of a log directory's four members.
struct LogFiles {
  std::string owner_lock;
  util::Bytes initialization;
  util::Bytes events;
  util::Bytes anchors;
};

// Changes made to a record as the chain is spelled out; the chain goes on from
// the bytes as changed.
struct ChainTweaks {
  std::function<void(std::size_t index, Envelope<Note>&)> envelope;
  std::function<void(std::size_t index, HeadAnchor&)> anchor;
};

// Which segment a spelled-out log is: its meta, its log id and the value of its
// first note (the notes run on from there).
struct SegmentPlace {
  SegmentMeta meta = kFirstSegment;
  std::string log_id = kLogId;
  std::uint64_t first_note = 1;
};

// A valid segment log of `count` notes, or one changed by `tweaks`.
LogFiles spell_out_log(std::size_t count, const ChainTweaks& tweaks = {}, const SegmentPlace& place = {});

// The frames of a record file, each whole, and back.
std::vector<util::Bytes> frames_of(util::ByteView file);
util::Bytes joined(const std::vector<util::Bytes>& frames);

using test_support::make_file;
using test_support::make_folder;
using test_support::path_exists;
using test_support::read_file;
// Makes `dir` and writes the four members into it.
void write_log_directory(std::string_view dir, const LogFiles& files);
LogFiles read_log_directory(std::string_view dir);

// Each test gets its own C: holding an empty C:\logs.
class LogTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    PrivateDrivesTest::SetUp();
    make_folder("C:\\logs");
  }

  static std::string log_path(std::string_view name) { return "C:\\logs\\" + std::string(name); }
};

}  // namespace kestrane::chained_log::testing

// The logs of the tests' notes are instantiated once, in log_files.cpp.
extern template class kestrane::chained_log::ChainedLog<kestrane::chained_log::testing::Note>;
extern template class kestrane::chained_log::ChainedLog<kestrane::chained_log::testing::Note,
                                                        kestrane::chained_log::testing::Label>;
