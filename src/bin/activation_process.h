#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "activation/activation_arguments.h"
#include "activation/activation_result.h"
#include "trust/compiled_root.h"
#include "util/result.h"

// kestrane-activate from its command line to its one document.
namespace kestrane::bin {

// What the run does once its preconditions hold: the package's verification
// and the activation flow, given the arguments, the compiled root key and the
// volume path of the fixed folders. Everything it holds is closed when it returns.
using PackageRun = std::function<util::Result<activation::ActivationResult>(
    const activation::ActivationArguments& arguments, const trust::Ed25519PublicKey& root,
    const std::string& volume_path)>;

// The run: the command line first, before anything else is tested; then the
// compiled root ("TRUST_ROOT_NOT_PROVISIONED" when `root` is none), elevation,
// the operator SID and the fixed folders, in this order; then `package_run`.
// Prints exactly one document, once the run has let go of everything, and
// gives the exit code: 0 for a result, 2 for a refusal.
int activation_main(std::span<const std::string_view> arguments, const std::optional<trust::Ed25519PublicKey>& root,
                    const PackageRun& package_run);

// The package steps of this build.
PackageRun activation_package_run();

}  // namespace kestrane::bin
