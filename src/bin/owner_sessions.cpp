/*
 * Adapts owner::OwnerSession to the command loop's LoopSession interface and supplies the opener
 * that creates or recovers one. OwnerLoopSession forwards each call to the wrapped session,
 * converts step outcomes into the loop's ExecuteOutcome, and hands the session to
 * drop_owner_session when it is destroyed. The opener chooses open_new or recover_existing from
 * the mode and returns the result behind a unique_ptr.
 */
#include "bin/owner_sessions.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "bin/codes.h"
#include "owner/owner_session.h"

namespace kestrane::bin {
namespace {

// The owner's session as the command loop reaches it. Destroying it drops the
// session: an owned socket is cleaned up, then the journal and, last, the
// endpoint lock are released.
class OwnerLoopSession final : public worker::LoopSession {
 public:
  explicit OwnerLoopSession(owner::OwnerSession session) : session_(std::move(session)) {}
  // Copying is deleted so that only one wrapper ever drops a given session.
  OwnerLoopSession(const OwnerLoopSession&) = delete;
  OwnerLoopSession& operator=(const OwnerLoopSession&) = delete;
  ~OwnerLoopSession() override { owner::drop_owner_session(std::move(session_)); }

  void watch_deadline() override { session_.watch_deadline(); }
  std::optional<std::chrono::nanoseconds> remaining_before_reserve() const override {
    return session_.remaining_before_reserve();
  }
  void fence(std::string_view reason) override { session_.fence(reason); }
  util::JsonValue cleanup_local(std::string_view reason) override { return session_.cleanup_local(reason); }
  util::JsonValue status() const override { return session_.status(); }
  std::string binding_sha256() const override { return session_.binding_sha256(); }
  worker::ExecuteOutcome execute_step(const worker::DecodedStep& step) override {
    // A failure from the session reaches the loop as the outcome's error.
    auto outcome = session_.execute_step(step.bytes);
    if (!outcome) return {outcome.error()};
    // Maps each owner outcome kind to its loop counterpart: a completed step yields only its
    // record's receipt, a rejection yields its entry, and any other kind yields the already-closed
    // bytes.
    return std::visit(
        [](auto&& value) -> worker::ExecuteOutcome {
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, owner::StepOutcome::Completed>) {
            return {worker::ExecuteOutcome::Completed{std::move(value.record.receipt)}};
          } else if constexpr (std::is_same_v<Value, owner::StepOutcome::Rejected>) {
            return {worker::ExecuteOutcome::Rejected{std::move(value.entry)}};
          } else {
            return {worker::ExecuteOutcome::AlreadyClosed{std::move(value.bytes)}};
          }
        },
        std::move(outcome->value));
  }
  std::optional<util::JsonValue> uncommitted_evidence() const override { return session_.uncommitted_evidence(); }
  journal::RequeryOutcome requery_step(util::ByteView step_bytes) const override {
    // Re-querying goes straight to the session's journal.
    return session_.journal().requery_step(step_bytes);
  }

 private:
  owner::OwnerSession session_;
};

}  // namespace

worker::SessionOpener owner_session_opener() {
  return [](worker::OpenMode mode, localstate::LocalContext context,
            const worker::PinnedManifest& manifest) -> util::Result<std::unique_ptr<worker::LoopSession>> {
    // Any mode other than create_new recovers an existing session.
    auto opened =
        mode == worker::OpenMode::create_new
            ? owner::OwnerSession::open_new(std::move(context), manifest.binding, manifest.manifest_sha256)
            : owner::OwnerSession::recover_existing(std::move(context), manifest.binding, manifest.manifest_sha256);
    if (!opened) return opened.error();
    return std::unique_ptr<worker::LoopSession>(std::make_unique<OwnerLoopSession>(std::move(*opened)));
  };
}

}  // namespace kestrane::bin
