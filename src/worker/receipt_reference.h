#pragma once

#include <string>

#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::worker {

// How a result names the bytes of a receipt: their lower-case hex and their
// SHA-256 as 64 lower-case hex characters.
struct ReceiptReference {
  std::string hex;
  std::string sha256;

  friend bool operator==(const ReceiptReference&, const ReceiptReference&) = default;
};

// Empty bytes give an empty hex text and the digest of the empty string.
ReceiptReference receipt_hex_and_sha256(util::ByteView receipt);

// {"original_receipt_hex":...,"original_receipt_sha256":...}
util::JsonValue receipt_reference_value(const ReceiptReference& reference);

}  // namespace kestrane::worker
