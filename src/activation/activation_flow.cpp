/*
 * Drives one activation run: it checks the plan's typed fields, probes the machine root and the
 * program folder, then inspects an existing installation, refuses a program folder that has no
 * machine root, reports readiness, or installs. An install opens the run's receipts log first. It
 * then writes the marker, the read-only folders and files, and the native folder, appending an
 * event after each read-only folder and file, and ends by inspecting the fresh installation. Every
 * step stops at its first failure and returns that error; nothing here removes anything.
 */
#include "activation/activation_flow.h"

#include <array>

#include "activation/codes.h"
#include "activation/existing_installation.h"
#include "activation/install_marker.h"
#include "activation/installation_event.h"
#include "activation/protected_objects.h"
#include "activation/receipts_log.h"
#include "util/acl_policy.h"
#include "util/hex.h"

namespace kestrane::activation {
namespace {

using Kind = Target::Kind;

// The operator SID, the release digest and the execution id must each have their typed form before
// anything on the machine is probed or created.
bool typed_input_holds(const ActivationPlan& plan) {
  return util::is_account_sid(plan.operator_sid) && util::is_sha256_hex(plan.release_sha256) &&
         util::is_lower_hex_id(plan.execution_id);
}

// The machine root, the receipts folder and the run's empty log, then the
// log's first line. A failure here leaves no line: there may be no log yet.
util::Result<void> begin_receipts_log(InstallContext& context, const ActivationPlan& plan, const Target& receipt) {
  // Machine root, then receipts folder, then the empty log file, so the begin event has a file to
  // append to.
  if (auto made = create_protected_directory_at(context, Target(Kind::Machine), false); !made) return made;
  if (auto made = create_protected_directory_at(context, Target(Kind::Receipts), false); !made) return made;
  if (auto made = create_protected_file_at(context, receipt, {}, false); !made) return made;
  return append_receipt_event(context, receipt, activation_begin_event(plan));
}

// The marker's bytes are built from the plan; if that fails, the marker file is never created.
util::Result<void> install_marker(InstallContext& context, const ActivationPlan& plan) {
  const auto marker = install_marker_bytes(install_marker_of(plan));
  if (!marker) return marker.error();
  return create_protected_file_at(context, Target(Kind::Marker), *marker, false);
}

util::Result<void> install_read_only_directories(InstallContext& context, const ActivationPlan& plan,
                                                 const Target& receipt) {
  // The sixth folder is named by the release's product digest.
  const std::array<Target, 6> directories = {Target(Kind::SiteDir),      Target(Kind::TrustDir),
                                             Target(Kind::Program),      Target(Kind::ProgramNative),
                                             Target(Kind::ProgramBuild), Target::version(plan.release.product_sha256)};
  for (const Target& directory : directories) {
    if (auto made = create_protected_directory_at(context, directory, false); !made) return made;
    // Each folder is logged right after it is made, so the log never names a folder that was not
    // created.
    if (auto recorded = append_receipt_event(context, receipt, directory_created_event(directory)); !recorded) {
      return recorded;
    }
  }
  return {};
}

util::Result<void> install_read_only_files(InstallContext& context, const ActivationPlan& plan, const Target& receipt) {
  struct File {
    Target target;
    util::ByteView bytes;
  };
  const std::array<File, 4> files = {{{Target(Kind::Site), plan.site_policy_bytes},
                                      {Target(Kind::Audit), plan.site_audit_bytes},
                                      {Target(Kind::Trust), plan.trust_chain_bytes},
                                      {Target::binary(plan.release.product_sha256), plan.product_bytes}}};
  for (const File& file : files) {
    if (auto made = create_protected_file_at(context, file.target, file.bytes, false); !made) return made;
    // The event carries the SHA-256 of the exact bytes written to that target.
    const auto event = file_committed_event(file.target, util::sha256_hex(file.bytes));
    if (auto recorded = append_receipt_event(context, receipt, event); !recorded) return recorded;
  }
  return {};
}

}  // namespace

util::Result<ActivationResult> activate_or_verify(InstallContext& context, const ActivationPlan& plan, bool install) {
  if (!typed_input_holds(plan)) return codes::ACTIVATION_TYPED_INPUT;
  // A false probe result means something already stands at the machine root. An error from probing
  // ends the run.
  const auto machine_absent = probe_destination(context, Target(Kind::Machine));
  if (!machine_absent) return machine_absent.error();
  // Whatever stands there, complete or not, is only ever inspected.
  if (!*machine_absent) {
    if (auto inspected = inspect_existing_installation(context, plan); !inspected) return inspected.error();
    return ActivationResult(ExistingVerifiedNoChange{});
  }
  const auto program_absent = probe_destination(context, Target(Kind::Program));
  if (!program_absent) return program_absent.error();
  // A program folder without a machine root is refused and left in place.
  if (!*program_absent) return codes::EXISTING_PROGRAM_WITHOUT_MACHINE_ROOT_PRESERVE;
  // Verify-only mode ends here, having changed nothing.
  if (!install) return ActivationResult(ReadyForReviewNoChange{});

  const Target receipt = Target::receipt(plan.execution_id);
  if (auto begun = begin_receipts_log(context, plan, receipt); !begun) return begun.error();
  // After the log has begun, any install failure appends an interrupted event naming the error's
  // code, and that append's own failure is ignored.
  if (auto installed = install_read_only_prerequisites(plan, context, receipt); !installed) {
    // Recorded when the log still takes it; the run reports the install's own code either way.
    [[maybe_unused]] const auto recorded =
        append_receipt_event(context, receipt, interrupted_event(installed.error().code.text()));
    return installed.error();
  }
  return ActivationResult(ReadonlyPrerequisitesInstalled{plan.execution_id});
}

util::Result<void> install_read_only_prerequisites(const ActivationPlan& plan, InstallContext& context,
                                                   const Target& receipt) {
  if (auto made = install_marker(context, plan); !made) return made;
  if (auto made = install_read_only_directories(context, plan, receipt); !made) return made;
  if (auto made = install_read_only_files(context, plan, receipt); !made) return made;
  // The native folder comes last, is the only one made with the flag set to true, and gets no log
  // event of its own.
  if (auto made = create_protected_directory_at(context, Target(Kind::NativeDir), true); !made) return made;
  // The fresh installation must pass the very inspection every later run applies.
  if (auto inspected = inspect_existing_installation(context, plan); !inspected) return inspected;
  // The closing event is appended only once the inspection of the fresh installation has passed.
  return append_receipt_event(context, receipt, prerequisites_installed_event());
}

}  // namespace kestrane::activation
