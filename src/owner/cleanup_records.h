#pragma once

#include <optional>
#include <string_view>

#include "exchange/observation.h"
#include "util/bytes.h"
#include "util/json_value.h"
#include "util/result.h"

// The durable account of a PLC socket that the session closed itself rather
// than by a close step, and what the session answers about it. Every object
// prints its keys in byte order; a record's bytes are its compact form.
namespace kestrane::owner {

inline constexpr std::string_view kLocalCleanupSchema = "kestrane-local-cleanup/2";
inline constexpr std::string_view kLocalCloseSchema = "kestrane-local-close/2";

// The record of a local cleanup: the close facts, the reason, and the evidence
// of a step whose receipt did not commit (null when there is none).
util::JsonValue local_cleanup_record(std::string_view binding_sha256, const exchange::CloseFacts& facts,
                                     std::string_view reason, const std::optional<util::JsonValue>& uncommitted);
// The shorter record of a close made by a fence or a refused step.
util::JsonValue local_close_record(std::string_view binding_sha256, const exchange::CloseFacts& facts,
                                   std::string_view reason);

// A cleanup that closed a socket: the record, its bytes as hex and their
// digest, and which of its two journal events committed; the first failed
// append's code, or null.
util::JsonValue closed_cleanup_result(const util::JsonValue& record, util::ByteView record_bytes,
                                      const util::Result<void>& facts_append, const util::Result<void>& receipt_append);
// A cleanup that found no socket: nothing was closed or written.
util::JsonValue no_socket_cleanup_result(bool fence_preserved, std::uint64_t quarantined_resource_count);
// The cached result of a local close.
util::JsonValue local_close_result(const util::JsonValue& record, util::ByteView record_bytes);

}  // namespace kestrane::owner
