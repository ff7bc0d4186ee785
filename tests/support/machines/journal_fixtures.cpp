/*
 * Builds operation journals through the real journal code in a chosen shape, using bindings taken
 * from the valid manifests with another operation id and port. write_journal creates the journal
 * and run_shape drives its steps; copy_folder duplicates a journal folder file by file.
 */
#include "support/machines/journal_fixtures.h"

#include <gtest/gtest.h>

#include <utility>

#include "journal/journal.h"
#include "platform/directory.h"
#include "support/machines/drive_files.h"
#include "support/machines/journal_steps.h"
#include "support/result_code.h"
#include "support/signers/manifest_fixtures.h"
#include "util/path_text.h"

namespace kestrane::test_support {
namespace {

profile::SessionBinding moved(profile::SessionBinding binding, std::string operation_id, std::uint16_t port) {
  binding.operation_id = std::move(operation_id);
  binding.endpoint.port = port;
  return binding;
}

void run_shape(journal::Journal& journal, const profile::SessionBinding& binding, JournalShape shape) {
  // created leaves the new journal with no steps; every other shape opens with step 1.
  if (shape == JournalShape::created) return;
  const journal::StepRequest open = open_step(binding, 1);
  run_step(journal, open, clean_observation(open));
  // Step 2 is a read only for reads_only; every other shape writes.
  const journal::StepRequest exchange =
      shape == JournalShape::reads_only ? read_step(binding, 2) : write_step(binding, 2);
  switch (shape) {
    // may_only stops the write at its may point and fenced_write records an unknown observation;
    // both return with no close step, which leaves the session open.
    case JournalShape::may_only:
      run_step(journal, exchange, clean_observation(exchange), StepPoint::may);
      return;
    case JournalShape::fenced_write:
      run_step(journal, exchange, unknown_observation(exchange));
      return;
    default:
      run_step(journal, exchange, clean_observation(exchange));
  }
  // Only the shapes that fall to default are closed, as step 3.
  const journal::StepRequest close = close_step(binding, 3);
  run_step(journal, close, clean_observation(close));
}

}  // namespace

profile::SessionBinding write_binding_for(std::string operation_id, std::uint16_t port) {
  return moved(valid_write_manifest(), std::move(operation_id), port);
}

profile::SessionBinding read_binding_for(std::string operation_id, std::uint16_t port) {
  return moved(valid_read_manifest(), std::move(operation_id), port);
}

void write_journal(std::string_view dir, const profile::SessionBinding& binding, JournalShape shape,
                   std::string_view journal_id) {
  auto journal = journal::Journal::create(dir, std::string(journal_id), binding, profile::binding_sha256(binding));
  ASSERT_TRUE(journal) << code_of(journal);
  run_shape(*journal, binding, shape);
}

void copy_folder(std::string_view from, std::string_view to) {
  // Copies the listed names one level deep, as files; the copies are made with create_new, so `to`
  // must not already hold them.
  make_folder(to);
  const auto names = platform::list_directory(from);
  ASSERT_TRUE(names) << from;
  for (const std::string& name : *names) {
    make_file(util::join_path(to, name), read_file(util::join_path(from, name)));
  }
}

}  // namespace kestrane::test_support
