// Reopening a journal after the process that wrote it has gone: the journal
// comes back as evidence, with every may marker proved against its step and
// whatever it cannot show resolved fenced in memory.

#include <set>

#include "chained_log/file_io.h"
#include "guards/exclusive_file.h"
#include "guards/local_path.h"
#include "journal/bounds.h"
#include "journal/codes.h"
#include "journal/journal.h"
#include "profile/manifest_validation.h"
#include "util/path_text.h"

namespace kestrane::journal {
namespace {

using IoIdSet = std::set<std::string, std::less<>>;

bool is_confirmed_close(const StepEntry& step) {
  if (step.request.action != StepAction::close || !step.observation || !step.receipt) return false;
  const exchange::Observation& observation = *step.observation;
  return observation.closed && observation.outcome_known && !observation.native_error;
}

util::Result<JournalState> replay(const JournalLog& log) {
  const JournalMeta& meta = log.meta();
  JournalState state(BindingIdentity{meta.binding_sha256, meta.binding.operation_id, meta.binding.epoch});
  for (const Event& event : log.records()) {
    if (!state.apply_event(event)) return codes::REPLAY_STATE_INVALID;
  }
  return state;
}

// The marker at `path` must name a step that had its may event, under the
// name and digest that step gives; its handle is then kept with the log.
util::Result<void> verify_marker(const std::string& path, const JournalState& state, JournalLog& log,
                                 IoIdSet& verified) {
  if (auto valid = guards::validate_local_path(path); !valid) return valid;
  auto file = guards::open_file_exclusive(path, guards::ExclusiveOpen::open_existing);
  if (!file) return file.error();
  const auto bytes = chained_log::read_bounded_file(*file, kMayMarkerBound);
  if (!bytes) return bytes.error();
  const auto marker = parse_strict_may_marker(*bytes);
  if (!marker) return codes::MAY_MARKER_INVALID;
  const StepEntry* step = state.find_step(marker->io_id);
  if (step == nullptr) return codes::ORPHAN_CONSERVATIVE_MAY_MARKER;
  const bool proved = marker->schema == kJournalSchema && marker->journal_id == log.log_id() && step->may &&
                      marker->request_sha256 == step->original_step_sha256 &&
                      util::final_name(path) == may_marker_name(step->request);
  if (!proved) return codes::MAY_MARKER_IDENTITY_MISMATCH;
  verified.insert(marker->io_id);
  log.keep_marker_handle(std::move(*file));
  return {};
}

// Fences what the journal cannot show resolved; the first reason stays.
void fence_unresolved(JournalState& state) {
  if (state.any_step([](const StepEntry& step) { return step.may && !step.complete(); })) {
    state.fence(codes::RECOVERED_EFFECT_WITHOUT_DURABLE_RECEIPT.text());
  }
  if (state.any_step([](const StepEntry& step) { return step.may; }) && !state.any_step(is_confirmed_close)) {
    state.fence(codes::RECOVERED_OPERATION_WITHOUT_CONFIRMED_CLOSE.text());
  }
}

}  // namespace

util::Result<Journal> Journal::reopen(std::string_view dir, chained_log::TailPolicy tail) {
  auto opened = chained_log::open_journal_log<Event, JournalMeta>(dir, kJournalSchema, kJournalRecordCapacity,
                                                                  is_may_marker_member, tail);
  if (!opened) return opened.error();
  JournalLog& log = opened->log;
  const JournalMeta& meta = log.meta();
  if (!profile::validate_owner_manifest(meta.binding)) return codes::INITIALIZATION_BINDING_INVALID;
  if (profile::binding_sha256(meta.binding) != meta.binding_sha256) {
    return codes::INITIALIZATION_BINDING_DIGEST_MISMATCH;
  }

  auto state = replay(log);
  if (!state) return state.error();
  IoIdSet verified;
  // In path order, which for marker names is sequence order: the lowest
  // faulty marker decides.
  for (const std::string& path : opened->extra_members) {
    if (auto proved = verify_marker(path, *state, log, verified); !proved) return proved.error();
  }
  const bool unmarked = state->any_step(
      [&verified](const StepEntry& step) { return step.may && !verified.contains(step.request.io_id); });
  if (unmarked) return codes::PERMANENT_MAY_MARKER_MISSING;
  fence_unresolved(*state);
  return Journal(std::move(log), std::move(*state), platform::FileHandle(), true);
}

}  // namespace kestrane::journal

namespace kestrane::chained_log {
template class ChainedLog<journal::Event, journal::JournalMeta>;
}  // namespace kestrane::chained_log
