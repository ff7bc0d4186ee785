// The journal's strict readers against the tree reader they replaced, on the
// fuzz seeds and on lines of every event kind.

#include "support/strict_reader_differential.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/directory_records.h"
#include "journal/events.h"
#include "journal/step_request.h"
#include "step_samples.h"

namespace kestrane::journal::testing {
namespace {

// Serializes a record with the journal's writer and returns its bytes as a string, the form the
// differential helper takes as seeds.
template <typename T>
std::string written(const T& record) {
  const util::Bytes bytes = util::serialize_record_bytes(record);
  return {bytes.begin(), bytes.end()};
}

// Builds one envelope line for each of the eight event kinds. The observation carries a send call,
// response hex and a fault, and the fence reason holds quotes and a line feed, so string escaping
// is exercised.
std::vector<std::string> lines_of_every_event() {
  exchange::Observation observation;
  observation.send_calls = {exchange::CallRecord{true, 4, 4, std::nullopt, 7, 9}};
  observation.rx_hex = "da0000ff";
  observation.fault = "RX_TRAILING_BYTES_AFTER_COMPLETE_FRAME";
  const Event events[] = {
      Event{Event::Intent{read_step(), "7b7d"}},
      Event{Event::May{"io-4", kBindingSha256}},
      Event{Event::Observation{"io-4", observation}},
      Event{Event::Receipt{"io-4", "7b7d"}},
      Event{Event::PolicyReject{"io-5", 5, kBindingSha256, "CONFIRMATION_MISSING", true}},
      Event{Event::Fence{"reason \"quoted\"\n"}},
      Event{Event::LocalCleanup{}},
      Event{Event::LocalCleanupReceipt{"00"}},
  };
  // Every envelope has the same fields apart from its event, so the lines differ only in the event
  // each one wraps.
  std::vector<std::string> lines;
  for (const Event& event : events) {
    lines.push_back(
        written(JournalEnvelope{std::string(kJournalSchema), kSampleLogId, 3, std::string(64, '0'), event}));
  }
  return lines;
}

// A test for each record: each reads every fuzz seed and what is near it.
TEST(StrictReaders, StepRequestsReadAsTheTreeReaderReadsThem) {
  // Both sample steps are seeds: the read has every optional field present, and the open has them
  // all absent.
  test_support::expect_strict_readers_agree<StepRequest>({written(read_step()), written(open_step())});
}

TEST(StrictReaders, JournalEventsReadAsTheTreeReaderReadsThem) {
  test_support::expect_strict_readers_agree<JournalEnvelope>(lines_of_every_event());
}

// A single marker for the sample step's io id and binding digest is the only seed.
TEST(StrictReaders, MayMarkersReadAsTheTreeReaderReadsThem) {
  test_support::expect_strict_readers_agree<MayMarker>(
      {written(MayMarker{std::string(kJournalSchema), kSampleLogId, "io-4", kBindingSha256})});
}

TEST(StrictReaders, InitializationRecordsReadAsTheTreeReaderReadsThem) {
  // A default-constructed Init is the only seed.
  test_support::expect_strict_readers_agree<Init>({written(Init{})});
}

}  // namespace
}  // namespace kestrane::journal::testing
