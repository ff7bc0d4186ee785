// The strict record reader must never crash; what it accepts must be exactly
// the record's own compact form, it must take exactly what the tree reader it
// replaced takes, and whatever the lenient reader accepts must write out to
// bytes that the strict reader gives back as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/machines/sample_records.h"
#include "support/tree_record_reader.h"
#include "util/json_record.h"

using namespace kestrane::util;
using kestrane::test_support::SampleCall;
using kestrane::test_support::SampleEnvelope;
using kestrane::test_support::SampleRecord;

namespace {

template <typename T>
void check_record_type(ByteView input) {
  const auto strict = parse_strict_record<T>(input);
  if (strict && serialize_record_bytes(*strict) != Bytes(input.begin(), input.end())) std::abort();
  if (strict.has_value() != kestrane::test_support::parse_strict_record_through_tree<T>(input).has_value())
    std::abort();

  const auto lenient = from_json_bytes<T>(input);
  if (strict && !lenient) std::abort();
  if (lenient) {
    const Bytes compact = serialize_record_bytes(*lenient);
    const auto again = parse_strict_record<T>(compact);
    if (!again || !(*again == *lenient)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  check_record_type<SampleRecord>(input);
  check_record_type<SampleEnvelope<SampleCall>>(input);
  check_record_type<std::vector<SampleCall>>(input);
  return 0;
}
