#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "journal/journal.h"
#include "journal/journal_state.h"
#include "localstate/data_roots.h"
#include "util/bytes.h"
#include "util/error_code.h"
#include "util/json_value.h"
#include "util/result.h"
#include "worker/deadline_watch.h"
#include "worker/decoded_step.h"
#include "worker/pinned_manifest.h"
#include "worker/request_line.h"

// What the command loop asks of the one PLC session of the process, in the
// terms of its answers. The owner's session is reached through an adapter of
// this; the loop's tests drive a scripted one.
namespace kestrane::worker {

// What one "execute_step" came to.
struct ExecuteOutcome {
  // The step's exchange receipt is committed, by this request or an earlier
  // one with the same step bytes.
  struct Completed {
    util::Bytes receipt;
  };
  // The step was refused without effect.
  struct Rejected {
    journal::RejectEntry entry;
  };
  // A close step after the session's own cleanup or fence had closed the
  // socket: the bytes of that cleanup's record, when there are any.
  struct AlreadyClosed {
    std::optional<util::Bytes> cleanup_receipt;
  };

  // An error code is every other outcome: a refusal or an unresolved step.
  std::variant<Completed, Rejected, AlreadyClosed, util::ErrorCode> value;
};

// An open session. Destroying it drops it: an owned socket is cleaned up
// first, then its journal and, last, its endpoint lock are released.
class LoopSession : public DeadlineWatch {
 public:
  LoopSession() = default;
  LoopSession(const LoopSession&) = delete;
  LoopSession& operator=(const LoopSession&) = delete;
  virtual ~LoopSession() = default;

  // Stops the session for `reason`; reports nothing.
  virtual void fence(std::string_view reason) = 0;
  // The session's local cleanup, at most once: later calls return the first
  // result whatever their reason.
  virtual util::JsonValue cleanup_local(std::string_view reason) = 0;
  // The status object every answer about the session carries.
  virtual util::JsonValue status() const = 0;
  // The binding digest recorded in the session's journal.
  virtual std::string binding_sha256() const = 0;
  // Runs one step: its bytes as the command carried them, their digest and
  // the request they hold.
  virtual ExecuteOutcome execute_step(const DecodedStep& step) = 0;
  // The evidence of a receipt that was built but not committed, if any.
  virtual std::optional<util::JsonValue> uncommitted_evidence() const = 0;
  // What the session's journal holds of a step; changes nothing.
  virtual journal::RequeryOutcome requery_step(util::ByteView step_bytes) const = 0;
};

// Opens the session of the process in `mode` with copies of the context, the
// manifest's binding and its pin; or the open's refusal.
using SessionOpener = std::function<util::Result<std::unique_ptr<LoopSession>>(
    OpenMode mode, localstate::LocalContext context, const PinnedManifest& manifest)>;

}  // namespace kestrane::worker
