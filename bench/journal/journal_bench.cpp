// The cost of journaling one step (intent, may-marker file, may event,
// observation, receipt) against the raw file work it cannot avoid: the same
// event and anchor frames written and flushed to two plain files, and a new
// file holding the marker's bytes, written and flushed. Both sides are timed
// in the same run and their ratio reported. Target: within 1.25x. The journals
// live on the emulated C: drive, so its folder must exist under the build's
// drives root.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chained_log/format.h"
#include "chained_log/frame.h"
#include "journal/journal.h"
#include "platform/file.h"
#include "profile/profile_document.h"
#include "profile/profile_pins.h"
#include "support/raw_files.h"
#include "support/side_by_side.h"
#include "util/hex.h"
#include "util/path_text.h"

namespace kestrane::journal {
namespace {

using bench::append_flushed;
using bench::checked;
using bench::fresh_path;
using bench::new_plain_file;
using bench::random_id;
using bench::read_whole;

profile::SessionBinding read_binding() {
  const std::string context = "bench supervisor context";
  profile::SessionBinding b;
  b.schema = std::string(profile::kManifestSchema);
  b.operation_id = "op-bench";
  b.lease_id = "lease-bench";
  b.epoch = 1;
  b.tenant_id = "tenant-1";
  b.site_id = "plant-7";
  b.device_id = "line-2.plc";
  b.endpoint = {"10.20.0.5", 502};
  b.profile = {std::string(profile::kProfileFamily), profile::kProfileVersion,
               std::string(profile::EXPECTED_PROFILE_SHA256)};
  b.site_policy = {1, std::string(64, 'a')};
  b.trust_policy = {1, std::string(64, 'b')};
  b.budget_ms = 5000;
  b.close_reserve_ms = 100;
  b.exchange_min_ms = 50;
  b.context_hex = util::encode_hex_lower(util::as_bytes(context));
  b.context_sha256 = util::sha256_hex(util::as_bytes(context));
  return b;
}

const profile::SessionBinding& binding() {
  static const profile::SessionBinding instance = read_binding();
  return instance;
}

Journal new_journal() {
  return checked(Journal::create(fresh_path(), random_id(), binding(), profile::binding_sha256(binding())), "create");
}

// The read of one ordinary exchange step, and what it did.
StepRequest read_step(std::uint64_t sequence) {
  StepRequest request;
  request.binding_sha256 = profile::binding_sha256(binding());
  request.operation_id = binding().operation_id;
  request.epoch = binding().epoch;
  request.sequence = sequence;
  request.io_id = "io-" + std::to_string(sequence);
  request.action = StepAction::exchange;
  request.frame_id = "frame-" + std::to_string(sequence);
  request.frame_kind = profile::FrameKind::read_D;
  request.full_frame = {0x50, 0x00, 0x00, 0xff, 0xff, 0x03, 0x00, 0x0c, 0x00};
  request.expected_rx_len = 15;
  return request;
}

exchange::Observation clean_read(const StepRequest& request) {
  exchange::Observation observation;
  const std::uint64_t length = request.full_frame.size();
  observation.tx_len = length;
  observation.tx_accepted = length;
  observation.send_calls = {exchange::CallRecord{true, length, static_cast<std::int64_t>(length), {}, 10, 12}};
  observation.recv_calls = {exchange::CallRecord{true, 15, 15, {}, 13, 20}};
  observation.rx_hex = std::string(30, 'd');
  observation.rx_complete = true;
  observation.outcome_known = true;
  return observation;
}

// A receipt of a typical size.
const util::Bytes& receipt() {
  static const util::Bytes bytes(1'400, '7');
  return bytes;
}

void journal_step(Journal& journal, std::uint64_t sequence) {
  const StepRequest request = read_step(sequence);
  const util::Bytes step_bytes = serialize_step_request_bytes(request);
  checked(journal.admit_step(*ParsedStep::read(step_bytes)), "intent");
  checked(journal.record_may(request.io_id), "may");
  checked(journal.record_observation(request.io_id, clean_read(request)), "observation");
  checked(journal.commit_receipt(request.io_id, receipt()), "receipt");
}

std::vector<util::Bytes> frames_in(const util::Bytes& file) {
  std::vector<util::Bytes> frames;
  std::uint64_t start = 0;
  for (const auto& frame : checked(chained_log::read_framed_records(file, kJournalRecordCapacity), "frames")) {
    frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(start),
                        file.begin() + static_cast<std::ptrdiff_t>(frame.end));
    start = frame.end;
  }
  return frames;
}

// What journaling one step writes: four event frames and four anchor frames,
// taken from a journal that journaled one, and the marker's bytes.
struct StepBytes {
  std::vector<util::Bytes> event_frames;
  std::vector<util::Bytes> anchor_frames;
  util::Bytes marker;
};

StepBytes bytes_of_one_step() {
  std::string dir;
  std::string marker_name;
  {
    Journal journal = new_journal();
    dir = journal.dir();
    journal_step(journal, 1);
    marker_name = may_marker_name(read_step(1));
  }
  return StepBytes{frames_in(read_whole(util::join_path(dir, chained_log::kEventsName))),
                   frames_in(read_whole(util::join_path(dir, chained_log::kAnchorsName))),
                   read_whole(util::join_path(dir, marker_name))};
}

// The raw side of one step: the marker file first, as the journal makes it,
// then each event frame and its anchor frame.
void raw_step(const StepBytes& step, const platform::FileHandle& events, const platform::FileHandle& anchors,
              std::vector<platform::FileHandle>& markers) {
  markers.push_back(new_plain_file(fresh_path()));
  append_flushed(markers.back(), step.marker);
  for (std::size_t i = 0; i < step.event_frames.size(); ++i) {
    append_flushed(events, step.event_frames[i]);
    append_flushed(anchors, step.anchor_frames[i]);
  }
}

// Steps per journal before a new one is made: a journal takes 64 in all.
constexpr std::uint64_t kStepsPerJournal = 60;

void BM_JournaledStepAgainstRawWrites(benchmark::State& state) {
  const StepBytes step = bytes_of_one_step();
  Journal journal = new_journal();
  platform::FileHandle events = new_plain_file(fresh_path());
  platform::FileHandle anchors = new_plain_file(fresh_path());
  std::vector<platform::FileHandle> markers;
  std::uint64_t sequence = 0;
  bench::SideBySide timing;
  for (auto _ : state) {
    if (sequence == kStepsPerJournal) {
      // Both sides start afresh, as the journal does, outside the timing.
      journal = new_journal();
      events = new_plain_file(fresh_path());
      anchors = new_plain_file(fresh_path());
      markers.clear();
      sequence = 0;
    }
    timing.time(
        state, [&] { journal_step(journal, ++sequence); }, [&] { raw_step(step, events, anchors, markers); });
  }
  // The marker file, then an event frame and an anchor frame per event.
  const double flushes_per_step = 1.0 + 2.0 * static_cast<double>(step.event_frames.size());
  timing.report(state, "journal", flushes_per_step * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_JournaledStepAgainstRawWrites)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::journal
