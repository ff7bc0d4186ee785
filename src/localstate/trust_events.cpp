#include "localstate/trust_events.h"

#include <string>

#include "chained_log/segmented_queries.h"
#include "localstate/native_dirs.h"
#include "localstate/native_logs.h"
#include "localstate/stored_time.h"

namespace kestrane::localstate {

bool record_trust_rejection(const LocalContext& context, util::Code code, std::uint64_t installed_seq,
                            std::string_view updates_sha256, std::int64_t now_unix_ms) {
  if (!check_trust_events_dir(context)) return false;
  auto log = open_or_create_native_trust_events(context);
  if (!log) return false;
  const TrustEvent* last = chained_log::last_record(*log);
  if (last != nullptr && last->code == code.text() && last->updates_sha256 == updates_sha256) {
    // Recorded already, so the log goes on as it is; a cut that fails leaves
    // its tail to the next writer.
    static_cast<void>(log->cut_unacknowledged_tail());
    return true;
  }
  const TrustEvent event{std::string(kTrustEventRejected), std::string(code.text()), installed_seq,
                         std::string(updates_sha256), stored_unix_ms(now_unix_ms)};
  return log->append(event).ok();
}

}  // namespace kestrane::localstate
