#include "bin/activation_process.h"

#include "activation/activation_flow.h"
#include "activation/codes.h"
#include "activation/package_file.h"
#include "activation/package_verification.h"
#include "activation/preconditions.h"
#include "trust/codes.h"

namespace kestrane::bin {
namespace {

util::Result<activation::ActivationResult> run_activation(std::span<const std::string_view> arguments,
                                                          const std::optional<trust::Ed25519PublicKey>& root,
                                                          const PackageRun& package_run) {
  const auto parsed = activation::parse_activation_arguments(arguments);
  if (!parsed) return parsed.error();
  if (!root) return trust::codes::TRUST_ROOT_NOT_PROVISIONED;
  if (auto elevated = activation::require_elevated_administrator(); !elevated) return elevated.error();
  if (auto operator_ok = activation::check_operator_sid(parsed->operator_sid); !operator_ok) {
    return operator_ok.error();
  }
  const auto volume_path = activation::resolve_fixed_folders();
  if (!volume_path) return volume_path.error();
  return package_run(*parsed, *root, *volume_path);
}

util::Result<void> files_unchanged(const std::vector<activation::PackageFile>& files) {
  for (const auto& file : files) {
    if (auto unchanged = activation::check_package_file_unchanged(file); !unchanged) return unchanged;
  }
  return {};
}

}  // namespace

int activation_main(std::span<const std::string_view> arguments, const std::optional<trust::Ed25519PublicKey>& root,
                    const PackageRun& package_run) {
  // Everything the run held is closed by the time it returns: only then is the document printed.
  const auto outcome = run_activation(arguments, root, package_run);
  if (!outcome) return activation::print_activation_refusal(outcome.error().code);
  return activation::print_activation_result(*outcome);
}

PackageRun activation_package_run() {
  return [](const activation::ActivationArguments& arguments, const trust::Ed25519PublicKey& root,
            const std::string& volume_path) -> util::Result<activation::ActivationResult> {
    const auto plan = activation::verify_release_package(arguments.package_dir, arguments.release_sha256,
                                                         arguments.operator_sid, root);
    if (!plan) return plan.error();
    // Declared after the plan, so the folders the run created are let go of
    // before the package files it verified.
    activation::InstallContext context{plan->operator_sid, volume_path, {}};
    if (auto held = files_unchanged(plan->files); !held) return held.error();
    auto result = activation::activate_or_verify(context, *plan, arguments.activate);
    if (!result) return result.error();
    // What was verified must still be what the flow acted on; otherwise its result is not printed.
    if (auto held = files_unchanged(plan->files); !held) return held.error();
    return result;
  };
}

}  // namespace kestrane::bin
