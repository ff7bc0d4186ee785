/*
 * Supplies the out-of-line record definitions for HeadAnchor and SegmentMeta.
 */
#include "chained_log/records.h"

namespace kestrane::chained_log {

KESTRANE_JSON_RECORD_DEFINITION(HeadAnchor)
KESTRANE_JSON_RECORD_DEFINITION(SegmentMeta)

}  // namespace kestrane::chained_log
