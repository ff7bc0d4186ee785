/*
 * Damages the tail of a chained log's record files the way a power cut or a failing disk would,
 * each time by reading a file whole, changing its bytes and writing it back. Frame boundaries come
 * from chained_log's own frame reader, so last_frame_size measures the last frame from the end
 * offsets it reports, and the damage is applied that many bytes back from the end of the file. For
 * an anchor power cut, the number of zeros is the size of the anchor frame the unfinished append
 * would have written, rebuilt from the initialization file, the events and the existing anchors.
 */
#include "support/machines/log_tails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "chained_log/format.h"
#include "chained_log/frame.h"
#include "chained_log/records.h"
#include "chained_log/segment_layout.h"
#include "support/machines/drive_files.h"
#include "util/byte_writer.h"
#include "util/bytes.h"
#include "util/hex.h"
#include "util/json_parse.h"
#include "util/json_record.h"
#include "util/path_text.h"

namespace kestrane::test_support {
namespace {

// A record file read whole, with its frames, which view its bytes.
struct RecordFile {
  util::Bytes bytes;
  std::vector<chained_log::FramedRecord> frames;
};

RecordFile read_record_file(std::string_view dir, std::string_view member) {
  RecordFile file{read_file(util::join_path(dir, member)), {}};
  // The largest uint64 limit puts no cap on how many records are read; a file that is not whole
  // frames fails the test and comes back with no frames.
  auto frames = chained_log::read_framed_records(file.bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(frames) << dir << " " << member << " is not whole frames";
  if (frames) file.frames = std::move(*frames);
  return file;
}

std::string text_member(const util::Bytes& json, std::string_view key) {
  // Repeated keys are refused; a parse failure, missing key or non-string value fails the test and
  // yields an empty string.
  const auto value = util::parse_json_text(json, util::RepeatedKeys::refuse);
  const util::JsonValue* member = value ? value->find(key) : nullptr;
  const std::string* text = member ? member->as_string() : nullptr;
  EXPECT_NE(text, nullptr) << key;
  return text ? *text : std::string();
}

// The anchor frame that the unfinished append of the log in `dir` writes
// next, when events.log holds one whole frame more than head-anchors.log.
util::Bytes next_anchor_frame(std::string_view dir) {
  const util::Bytes initialization = read_file(util::join_path(dir, chained_log::kInitializationName));
  const RecordFile events = read_record_file(dir, chained_log::kEventsName);
  const RecordFile anchors = read_record_file(dir, chained_log::kAnchorsName);
  // Only the one-frame gap is handled: with N events and N-1 anchors the new anchor counts N
  // events; any other count fails the test and returns no bytes.
  EXPECT_EQ(events.frames.size(), anchors.frames.size() + 1) << dir << " holds no unanchored event";
  if (events.frames.size() != anchors.frames.size() + 1) return {};
  const chained_log::FramedRecord& event = events.frames.back();
  // Fields in order: schema and log id from initialization, the event count, the last event's
  // digest and end offset, and the previous anchor's digest, or the genesis digest for the first
  // anchor.
  const chained_log::HeadAnchor anchor{
      text_member(initialization, "schema"),
      text_member(initialization, "log_id"),
      events.frames.size(),
      util::encode_hex_lower(event.digest),
      event.end,
      anchors.frames.empty() ? chained_log::kGenesisDigest : util::encode_hex_lower(anchors.frames.back().digest)};
  auto frame = chained_log::frame_record(util::serialize_record_bytes(anchor));
  EXPECT_TRUE(frame);
  return frame ? frame->bytes : util::Bytes();
}

// Sets the length field of the frame at `frame`.
void write_length(util::Bytes::iterator frame, std::size_t length) {
  // The length field is written as 32 bits big-endian over the first bytes of the frame.
  util::ByteWriter field;
  field.write_u32_be(static_cast<std::uint32_t>(length));
  std::copy(field.bytes().begin(), field.bytes().end(), frame);
}

}  // namespace

std::string last_segment(std::string_view root) {
  const auto count = chained_log::count_segments(root);
  EXPECT_TRUE(count && *count > 0) << root;
  // A failed or zero count fails the test and falls back to segment 1, so a path is still
  // returned.
  return util::join_path(root, chained_log::segment_directory_name(count && *count > 0 ? *count : 1));
}

std::size_t last_frame_size(std::string_view dir, std::string_view member) {
  const RecordFile file = read_record_file(dir, member);
  EXPECT_FALSE(file.frames.empty()) << dir << " " << member << " holds no frame";
  if (file.frames.empty()) return 0;
  // End offsets are cumulative, so with ends 40 and 95 the last frame is 55 bytes; a lone frame's
  // size is its own end.
  return file.frames.size() == 1 ? file.frames[0].end : file.frames.back().end - file.frames.end()[-2].end;
}

void append_zeros(std::string_view dir, std::string_view member, std::size_t count) {
  const std::string path = util::join_path(dir, member);
  util::Bytes file = read_file(path);
  // The file is grown and rewritten whole rather than appended to.
  file.resize(file.size() + count, 0);
  rewrite_file(path, file);
}

void leave_power_cut_tail(std::string_view dir, PowerCutTail tail) {
  // The next anchor frame is built for both tails, so either one also checks that the log holds
  // exactly one unanchored event; for anchor_zeros its size is the count of zeros appended.
  const std::size_t anchor = next_anchor_frame(dir).size();
  if (tail == PowerCutTail::anchor_zeros) return append_zeros(dir, chained_log::kAnchorsName, anchor);
  const std::string path = util::join_path(dir, chained_log::kEventsName);
  util::Bytes events = read_file(path);
  // For event_zeros the file keeps its length and only the last event frame's bytes become zeros.
  const auto event = static_cast<std::ptrdiff_t>(last_frame_size(dir, chained_log::kEventsName));
  std::fill(events.end() - event, events.end(), std::uint8_t{0});
  rewrite_file(path, events);
}

void damage_last_frame(std::string_view dir, std::string_view member, FrameDamage damage) {
  const std::string path = util::join_path(dir, member);
  util::Bytes file = read_file(path);
  const std::size_t size = last_frame_size(dir, member);
  // A last frame shorter than the frame overhead, including the 0 returned when the file holds no
  // frame, leaves the file unchanged and unwritten.
  if (size < chained_log::kFrameOverheadBytes) return;
  const auto frame = file.end() - static_cast<std::ptrdiff_t>(size);
  switch (damage) {
    case FrameDamage::byte_changed:
      // The changed byte is the second one after the length field; the file's last byte, the
      // digest's end, is then forced nonzero to keep this case apart from the next.
      frame[chained_log::kFrameLengthBytes + 1] ^= 0x01;
      if (file.back() == 0) file.back() = 0xff;
      break;
    case FrameDamage::byte_changed_digest_ending_in_zero:
      frame[chained_log::kFrameLengthBytes + 1] ^= 0x01;
      file.back() = 0;
      break;
    case FrameDamage::length_raised:
      // The field claims the payload length plus one, one byte more than the frame holds.
      write_length(frame, size - chained_log::kFrameOverheadBytes + 1);
      break;
    case FrameDamage::length_raised_to_largest:
      write_length(frame, chained_log::kMaxPayloadBytes);
      break;
    case FrameDamage::zeroed:
      std::fill(frame, file.end(), std::uint8_t{0});
      break;
    case FrameDamage::end_zeroed:
      // Only the file's last 8 bytes, the end of the last frame's digest, become zeros.
      std::fill(file.end() - 8, file.end(), std::uint8_t{0});
      break;
    case FrameDamage::cut_short:
      // Ten bytes are cut from the end whatever the frame's size.
      file.resize(file.size() - 10);
      break;
    case FrameDamage::lost:
      file.erase(frame, file.end());
      break;
  }
  rewrite_file(path, file);
}

}  // namespace kestrane::test_support
