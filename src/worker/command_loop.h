#pragma once

#include "localstate/data_roots.h"
#include "util/result.h"
#include "worker/loop_session.h"
#include "worker/pinned_manifest.h"
#include "worker/stdin_line_reader.h"
#include "worker/stdout_writer.h"

// The owner's JSON-lines protocol: one command line at a time from standard
// input, each answered by exactly one response line. The loop owns the one
// session of the process: at most one "open_owner" is served, whatever its
// outcome, and the session it opens is addressed by a random 32-hex handle
// that every other session method must name.
namespace kestrane::worker {

// Serves commands until the input ends, a line cannot be framed or parsed
// (answered once, then the end), "shutdown_owner", or a response line that
// cannot be built or delivered. A normal end cleans the session up, stops the
// writer and drops the session: success. A failure stops the writer and drops
// the session without that cleanup: the code, "STDOUT_DELIVERY_UNCERTAIN"
// when a line was not delivered (nothing more may be printed), a line's build
// refusal, or "HANDLE_RANDOM_FAILED" when no handle could be drawn for a
// session just opened (which is dropped unanswered).
util::Result<void> run_command_loop(const localstate::LocalContext& context, const PinnedManifest& manifest,
                                    StdinLineReader& reader, StdoutWriter& writer, const SessionOpener& open_session);

}  // namespace kestrane::worker
