/*
 * Checks receipt_hex_and_sha256, which names bytes by their lowercase hex and their SHA-256
 * digest. It also checks receipt_reference_value, which puts both into one JSON object under keys
 * in byte order.
 */
#include "worker/receipt_reference.h"

#include <gtest/gtest.h>

#include "support/test_text.h"
#include "util/json_writer.h"

namespace kestrane::worker {
namespace {

using test_support::text_of;

TEST(ReceiptReference, NamesBytesByHexAndDigest) {
  const ReceiptReference abc = receipt_hex_and_sha256(util::as_bytes("abc"));
  EXPECT_EQ(abc.hex, "616263");
  EXPECT_EQ(abc.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(text_of(util::serialize_json_value_bytes(receipt_reference_value(abc))),
            R"({"original_receipt_hex":"616263",)"
            R"("original_receipt_sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");

  // Empty input still gets a 64-character digest, while its hex is empty.
  const ReceiptReference empty = receipt_hex_and_sha256({});
  EXPECT_EQ(empty.hex, "");
  EXPECT_EQ(empty.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace kestrane::worker
