/*
 * Builds a new log by making its directory, then creating each of the four members with
 * create_new, so none may already exist. The owner lock and initialization are written with their
 * content and flushed. The events and anchors files are created empty, flushed, and their handles
 * moved to the end. Each handle is moved into the LogState as soon as it exists, and the first
 * failure returns its error.
 */
#include "chained_log/codes.h"
#include "chained_log/file_io.h"
#include "chained_log/format.h"
#include "chained_log/log_state.h"
#include "chained_log/platform_failure.h"
#include "guards/exclusive_file.h"
#include "guards/local_path.h"
#include "guards/new_directory.h"
#include "util/path_text.h"

namespace kestrane::chained_log {
namespace {

util::Result<platform::FileHandle> create_member(std::string_view dir, std::string_view name) {
  return guards::open_file_exclusive(util::join_path(dir, name), guards::ExclusiveOpen::create_new);
}

util::Result<platform::FileHandle> create_written_member(std::string_view dir, std::string_view name,
                                                         util::ByteView content) {
  auto file = create_member(dir, name);
  if (!file) return file;
  if (auto written = write_and_flush(*file, content); !written) return written.error();
  return file;
}

util::Result<platform::FileHandle> create_empty_member(std::string_view dir, std::string_view name,
                                                       util::Code flush_code) {
  auto file = create_member(dir, name);
  if (!file) return file;
  // Even an empty member is flushed, and a failure there gets a code naming which record file it
  // was.
  if (auto flushed = platform::flush(*file); !flushed) return recode(flushed.error(), flush_code);
  return file;
}

util::Result<void> seek_to_end(const platform::FileHandle& file) {
  if (auto moved = platform::seek(file, 0, platform::SeekOrigin::end); !moved) {
    return recode(moved.error(), codes::INITIAL_SEEK_FAILED);
  }
  return {};
}

}  // namespace

util::Result<LogState> LogState::create(const CreateRequest& request) {
  const auto parent = util::parent_path(request.dir);
  // A dir with no parent path is refused before anything is created.
  if (!parent) return codes::LOG_PARENT_REQUIRED;
  if (auto valid = guards::validate_local_path(*parent); !valid) return valid.error();
  if (auto made = guards::create_new_directory(request.dir); !made) return made.error();
  // The new directory is validated only after it exists; its parent was checked before it was
  // made.
  if (auto valid = guards::validate_local_path(request.dir); !valid) return valid.error();

  // The constructor starts both heads at the genesis digest, which is the head of an empty log.
  LogState log(request.dir, request.schema, request.record_capacity);
  log.log_id_ = request.log_id;
  const std::string owner_line = owner_lock_text(request.schema);
  auto owner_lock = create_written_member(request.dir, kOwnerLockName, util::as_bytes(owner_line));
  if (!owner_lock) return owner_lock.error();
  log.owner_lock_ = std::move(*owner_lock);
  auto initialization = create_written_member(request.dir, kInitializationName, request.initialization);
  if (!initialization) return initialization.error();
  log.initialization_file_ = std::move(*initialization);
  auto events = create_empty_member(request.dir, kEventsName, codes::INITIAL_LOG_FLUSH_UNCERTAIN);
  if (!events) return events.error();
  log.events_file_ = std::move(*events);
  auto anchors = create_empty_member(request.dir, kAnchorsName, codes::INITIAL_ANCHOR_FLUSH_UNCERTAIN);
  if (!anchors) return anchors.error();
  log.anchors_file_ = std::move(*anchors);
  // On these new, empty files the end is offset zero.
  if (auto moved = seek_to_end(log.events_file_); !moved) return moved.error();
  if (auto moved = seek_to_end(log.anchors_file_); !moved) return moved.error();
  return log;
}

}  // namespace kestrane::chained_log
