#include "support/machines/sample_records.h"

namespace kestrane::test_support {

// Emits the out-of-line JSON record definitions for both sample types.
KESTRANE_JSON_RECORD_DEFINITION(SampleCall)
KESTRANE_JSON_RECORD_DEFINITION(SampleRecord)

}  // namespace kestrane::test_support
