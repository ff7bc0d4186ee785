/*
 * Names a receipt by its lower-case hex and its SHA-256 hex, and renders that pair as the
 * two-member JSON object that results carry.
 */
#include "worker/receipt_reference.h"

#include "util/hex.h"

namespace kestrane::worker {

ReceiptReference receipt_hex_and_sha256(util::ByteView receipt) {
  return {util::encode_hex_lower(receipt), util::sha256_hex(receipt)};
}

util::JsonValue receipt_reference_value(const ReceiptReference& reference) {
  util::JsonObject object;
  object.insert_or_assign("original_receipt_hex", reference.hex);
  object.insert_or_assign("original_receipt_sha256", reference.sha256);
  return object;
}

}  // namespace kestrane::worker
