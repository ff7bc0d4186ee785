#include "activation/activation_result.h"

#include <gtest/gtest.h>

#include <string>

#include "activation/codes.h"

namespace kestrane::activation {
namespace {

std::string text_of(const util::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ActivationResult, EachStatusWithItsKeysInByteOrder) {
  EXPECT_EQ(text_of(activation_result_document(ExistingVerifiedNoChange{})),
            R"({"PLC_requests":0,"activation_executed":false,"native_state_preserved":true,)"
            R"("schema":"native-build08-activation-result/1","status":"EXISTING_VERIFIED_NO_CHANGE"})"
            "\n");
  EXPECT_EQ(text_of(activation_result_document(ReadyForReviewNoChange{})),
            R"({"PLC_requests":0,"activation_executed":false,"schema":"native-build08-activation-result/1",)"
            R"("status":"READY_FOR_REVIEW_NO_CHANGE","volume_metadata_flush":"required fixed KnownFolder volume )"
            R"(after each create/commit; no lock/dismount","write_allowlist_empty":true})"
            "\n");
  const std::string execution_id(32, 'e');
  EXPECT_EQ(text_of(activation_result_document(ReadonlyPrerequisitesInstalled{execution_id})),
            R"({"PLC_requests":0,"activation_executed":true,"execution_id":")" + execution_id +
                R"(","native_state_preserved":true,"physical_plc_verified":false,)"
                R"("schema":"native-build08-activation-result/1","status":"READONLY_PREREQUISITES_INSTALLED",)"
                R"("write_allowlist_empty":true})"
                "\n");
}

TEST(ActivationResult, TheRefusalCarriesTheCodeTextAlone) {
  EXPECT_EQ(text_of(activation_refusal_document(codes::PACKAGE_CHANGED)),
            R"({"PLC_requests":0,"automatic_rollback":false,"error":"PACKAGE_CHANGED",)"
            R"("schema":"native-build08-activation-result/1","status":"REFUSED_OR_INTERRUPTED_PRESERVE"})"
            "\n");
}

}  // namespace
}  // namespace kestrane::activation
