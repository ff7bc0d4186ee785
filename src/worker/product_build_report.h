#pragma once

// The fixed document that identifies this build, printed for
// "--report-product-build": built from compiled constants alone, so every run
// of one build prints the same bytes. It reads no file and opens nothing.

#include <functional>
#include <optional>
#include <string_view>

#include "trust/compiled_root.h"
#include "trust/installed_names.h"
#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::worker {

inline constexpr std::string_view kBuildReportSchema = trust::kBuildReportSchema;
inline constexpr std::string_view kBuildIdentity = "native-owner-build08-fixed-root-v1";
// The flavour of this build, also named by the open result.
inline constexpr std::string_view kNativeFlavour = trust::kProductFlavour;

// The report of a build whose compiled root is `root` (none: not configured).
util::JsonValue product_build_report_for_root(const std::optional<trust::Ed25519PublicKey>& root);

// The report of this build.
util::JsonValue build_product_build_report();

// The error form, printed when "--report-product-build" stands with other arguments.
util::JsonValue product_build_report_error();

enum class BuildReportForm { report, argument_refused };

// The bytes printed for one form: the compact document, keys in byte order, one line feed.
util::Bytes build_report_output(BuildReportForm form);

// Writes every byte of a buffer to standard output and flushes it; false when
// any part of that failed.
using WriteAll = std::function<bool(util::ByteView)>;

// Prints one form with `write_all` and gives the exit code: 0 only for the
// report written whole; 2 for the error form, and for any write that failed.
int print_build_report(BuildReportForm form, const WriteAll& write_all);

}  // namespace kestrane::worker
