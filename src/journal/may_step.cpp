// The may step: the last thing journaled before a step may reach the PLC.

#include "chained_log/file_io.h"
#include "guards/exclusive_file.h"
#include "journal/codes.h"
#include "journal/journal.h"
#include "profile/frame_kind.h"

namespace kestrane::journal {

util::Result<void> Journal::record_may(std::string_view io_id) {
  if (reopened_ || state_.execution_ended()) return codes::MAY_EXECUTION_FORBIDDEN;
  const StepEntry* step = state_.find_step(io_id);
  if (step == nullptr) return codes::MAY_WITHOUT_INTENT;
  if (step->may) return codes::MAY_ALREADY_COMMITTED_NO_RETRY;
  const auto& kind = step->request.frame_kind;
  if (kind && profile::is_write_kind(*kind) && state_.write_may_count() != 0) {
    return codes::SECOND_WRITE_MAY_IN_JOURNAL;
  }

  const MayMarker marker{std::string(kJournalSchema), log_.log_id(), std::string(io_id), step->original_step_sha256};
  auto committed = create_may_marker_file(may_marker_name(step->request), serialize_may_marker_bytes(marker));
  if (committed) committed = append_event(Event{Event::May{marker.io_id, marker.request_sha256}});
  if (!committed) {
    // A marker may stand without its may event, or the event's fate is
    // unknown: either way the step may have been let through, so nothing
    // more is written to this journal and it is never reopened.
    state_.fence(codes::CONSERVATIVE_MAY_COMMIT_UNCERTAIN.text());
    log_.mark_persistence_uncertain();
  }
  return committed;
}

util::Result<void> Journal::create_may_marker_file(const std::string& name, util::ByteView bytes) {
  auto file = guards::create_file_exclusive_in(folder_, name);
  if (!file) return file.error();
  if (auto written = chained_log::write_and_flush(*file, bytes); !written) return written;
  log_.keep_marker_handle(std::move(*file));
  return {};
}

}  // namespace kestrane::journal
