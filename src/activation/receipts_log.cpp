#include "activation/receipts_log.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "activation/codes.h"
#include "activation/installation_event.h"
#include "activation/protected_objects.h"
#include "guards/codes.h"
#include "guards/file_identity.h"
#include "guards/not_found.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/windows_numbers.h"
#include "util/canonical_json.h"
#include "util/hex.h"

namespace kestrane::activation {
namespace {

constexpr std::size_t kLineBound = 65536;
constexpr std::uint8_t kLineFeed = '\n';

// Why the log could not be opened for appending: something other than a
// plain file at its name is the wrong type, anything else a failed open. (A
// folder cannot be opened for data, so its type is read from its name.)
util::ErrorCode open_failure(std::string_view path) {
  const auto attributes = platform::path_attributes_no_follow(path);
  constexpr std::uint32_t kNotAFile = platform::file_attribute::directory | platform::file_attribute::reparse_point;
  if (attributes && (attributes->attributes & kNotAFile) != 0) return codes::ACTIVATION_RECEIPT_TYPE;
  return codes::ACTIVATION_RECEIPT_OPEN;
}

// Appends the line and its line feed as two writes, so a cut between them
// leaves a log that a later check finds truncated.
util::Result<void> append_line(const platform::FileHandle& log, const util::JsonValue& event) {
  const auto information = platform::file_information(log);
  if (!information) return guards::codes::FILE_HANDLE_INFORMATION_FAILED;
  if (!guards::is_single_link_regular_file(*information)) return codes::ACTIVATION_RECEIPT_TYPE;
  const auto line = util::serialize_canonical_json(event);
  if (!line) return line.error();
  if (!platform::write_all(log, *line)) return codes::ACTIVATION_RECEIPT_WRITE;
  if (!platform::write_all(log, util::ByteView(&kLineFeed, 1))) return codes::ACTIVATION_RECEIPT_WRITE;
  if (!platform::flush(log)) return codes::ACTIVATION_RECEIPT_FLUSH;
  return {};
}

bool is_event_kind(std::string_view name) {
  return std::find(kInstallationEventKinds.begin(), kInstallationEventKinds.end(), name) !=
         kInstallationEventKinds.end();
}

// The first line must begin this very run of this release, root and operator.
bool binds_to(const util::JsonValue& first, std::string_view execution_id, const ActivationPlan& plan) {
  return util::has_text_member(first, "event", kActivationBeginEvent) &&
         util::has_text_member(first, "release_sha256", plan.release_sha256) &&
         util::has_text_member(first, "root_sha256", plan.root_sha256) &&
         util::has_text_member(first, "operator_sid", plan.operator_sid) &&
         util::has_text_member(first, "execution_id", execution_id);
}

util::Result<void> check_line(util::ByteView text, bool first, std::string_view execution_id,
                              const ActivationPlan& plan) {
  const auto line = util::parse_canonical_json(text, kLineBound);
  if (!line) return codes::EXISTING_RECEIPT_NOT_CANONICAL;
  const util::JsonValue* kind = line->find("event");
  if (kind == nullptr || kind->as_string() == nullptr || !is_event_kind(*kind->as_string())) {
    return codes::EXISTING_RECEIPT_EVENT;
  }
  if (first && !binds_to(*line, execution_id, plan)) return codes::EXISTING_RECEIPT_BINDING;
  return {};
}

}  // namespace

util::Result<void> append_receipt_event(const InstallContext& context, const Target& receipt,
                                        const util::JsonValue& event) {
  const std::string path = receipt.path();
  // The log is never created here: one that is missing cannot be opened.
  if (auto verified = verify_protected_acl(context, path, false); !verified) {
    if (guards::is_not_found(verified.error())) return codes::ACTIVATION_RECEIPT_OPEN;
    return verified;
  }
  // Append access alone: every write lands at the end. Others may read the
  // log meanwhile, never write it.
  const auto log = platform::open_file(path, platform::Access::append, platform::Share::read,
                                       platform::Disposition::open_existing, platform::OpenFlags::open_reparse_point);
  if (!log) return open_failure(path);
  if (auto appended = append_line(*log, event); !appended) return appended;
  return flush_fixed_volume(context.volume_path);
}

util::Result<void> check_receipt_log(util::ByteView log, std::string_view execution_id, const ActivationPlan& plan) {
  if (!util::is_lower_hex_id(execution_id)) return codes::EXISTING_RECEIPT_TRUNCATED_PRESERVE;
  if (log.empty() || log.back() != kLineFeed) return codes::EXISTING_RECEIPT_TRUNCATED_PRESERVE;
  const util::ByteView lines = log.first(log.size() - 1);
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const auto end = std::find(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end(), kLineFeed);
    const auto stop = static_cast<std::size_t>(end - lines.begin());
    if (auto checked = check_line(lines.subspan(start, stop - start), first, execution_id, plan); !checked) {
      return checked;
    }
    if (end == lines.end()) return {};
    start = stop + 1;
  }
}

}  // namespace kestrane::activation
