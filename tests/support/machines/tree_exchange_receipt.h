#pragma once

// The exchange receipt built as it first was: a JSON tree of its members,
// whose compact form is the receipt's bytes. Slow, plainly right, and the
// reference the receipt written straight into its buffer is held against.

#include "exchange/observation.h"
#include "journal/exchange_receipt.h"
#include "journal/step_request.h"
#include "util/bytes.h"
#include "util/json_value.h"

namespace kestrane::test_support {

util::JsonValue build_exchange_receipt_tree(const journal::ReceiptSession& session, const journal::StepRequest& request,
                                            util::ByteView step_bytes, const exchange::Observation& observation,
                                            const journal::ReceiptStepFacts& facts);

}  // namespace kestrane::test_support
