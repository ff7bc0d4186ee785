#pragma once

// Test-only: the ends of a log's record files as a crash leaves them, made
// by hand on a test's private drives: the zeros a power cut leaves where a
// file kept the length of a write whose bytes never reached the disk, and a
// last frame that a disk damaged in place. A step that cannot be taken fails
// the test.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::test_support {

// The last segment of the segmented log at `root`, where its appends go.
std::string last_segment(std::string_view root);

// The size of the last frame of the record file `member` (events.log or
// head-anchors.log) of the log in `dir`.
std::size_t last_frame_size(std::string_view dir, std::string_view member);

// `count` zeros after the record file `member` of the log in `dir`.
void append_zeros(std::string_view dir, std::string_view member, std::size_t count);

// What a power cut leaves when it falls between the writes of an append and
// their flushes, from a log whose last append stopped after its event's
// flush: the event's write kept its length but not its bytes (the event
// frame becomes zeros), or the anchor's did (zeros the length of its frame
// after the anchors).
enum class PowerCutTail { event_zeros, anchor_zeros };
void leave_power_cut_tail(std::string_view dir, PowerCutTail tail);

// What a disk may do to the last frame of a record file after it was
// flushed: change a byte of its payload, raise its length field by one or to
// the largest length a frame may have (longer than any anchor frame), turn
// the whole frame to zeros, or only its last 8 bytes (the end of its digest),
// lose its last 10 bytes, or lose it whole, the file put back to its length
// before the frame. A changed byte is made in a frame whose digest ends in a
// byte other than zero, as 255 digests in 256 do, or in one whose digest ends
// in zero (the digest's last byte is set so, since a test cannot choose the
// digest).
enum class FrameDamage {
  byte_changed,
  byte_changed_digest_ending_in_zero,
  length_raised,
  length_raised_to_largest,
  zeroed,
  end_zeroed,
  cut_short,
  lost
};
void damage_last_frame(std::string_view dir, std::string_view member, FrameDamage damage);

}  // namespace kestrane::test_support
