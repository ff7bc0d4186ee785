#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "util/bytes.h"
#include "util/error_code.h"

// The one document every run of kestrane-activate prints: a result, or the
// refusal that every failure of any layer ends in.
namespace kestrane::activation {

inline constexpr std::string_view kActivationResultSchema = "native-build08-activation-result/1";

// An installation was there already and verified without change.
struct ExistingVerifiedNoChange {};
// A verify-only run with nothing installed yet.
struct ReadyForReviewNoChange {};
// A complete installation, named by the run's execution id (32 lower-case hex).
struct ReadonlyPrerequisitesInstalled {
  std::string execution_id;
};
using ActivationResult = std::variant<ExistingVerifiedNoChange, ReadyForReviewNoChange, ReadonlyPrerequisitesInstalled>;

// The document's bytes: compact JSON, keys in ascending byte order, one line feed.
util::Bytes activation_result_document(const ActivationResult& result);
util::Bytes activation_refusal_document(util::Code error);

inline constexpr int kExitResult = 0;
inline constexpr int kExitRefused = 2;

// Print the document on standard output and give the run's exit code: 0 for a
// result, 2 for a refusal. Standard output that cannot take the document ends
// the run with 2 and no document, whatever it was to say.
int print_activation_result(const ActivationResult& result);
int print_activation_refusal(util::Code error);

}  // namespace kestrane::activation
