#include "platform/crash_model.h"

#ifdef KESTRANE_TEST_HOOKS

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/backend.h"
#include "platform/crash_recording.h"
#include "platform/fault_injection.h"

namespace kestrane::platform {
namespace {

using detail::ObjectKey;
using detail::TreeImage;

// Bytes written at `offset`, or, when `sets_length`, the file's end moved to `offset`.
struct PendingWrite {
  std::uint64_t offset = 0;
  util::Bytes bytes;
  bool sets_length = false;
};

struct Recording {
  std::mutex mutex;
  bool on = false;
  // What the last flushes made durable: each folder's entries, each file's content.
  TreeImage durable;
  // What was written to each file since its last flush, in order.
  std::map<ObjectKey, std::vector<PendingWrite>> unflushed;
};

Recording& recording() {
  static Recording instance;
  return instance;
}

// What of one write reaches the disk: the file's end moves to `reach` past
// the offset when it lay before, and the first `stored` of the bytes are
// there; anything else the move takes in reads as zeros. A change of length
// has no half: a torn one is kept whole.
void apply(util::Bytes& content, const PendingWrite& write, std::size_t reach, std::size_t stored) {
  const auto offset = static_cast<std::size_t>(write.offset);
  if (write.sets_length) {
    content.resize(offset);
    return;
  }
  if (content.size() < offset + reach) content.resize(offset + reach);
  std::copy_n(write.bytes.begin(), stored, content.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A file's content after the cut: what was durable, and of the writes since,
// what `data` keeps.
util::Bytes content_left(util::Bytes durable, const std::vector<PendingWrite>& writes,
                         crash_model::UnflushedData data) {
  using crash_model::UnflushedData;
  if (data == UnflushedData::lost) return durable;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::size_t size = writes[i].bytes.size();
    const bool torn = data == UnflushedData::torn && i + 1 == writes.size();
    const std::size_t reach = torn ? size / 2 : size;
    apply(durable, writes[i], reach, data == UnflushedData::zeroed ? 0 : reach);
  }
  return durable;
}

}  // namespace

namespace detail {

bool crash_recording() {
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  return r.on;
}

void note_write(ObjectKey file, std::uint64_t offset, util::ByteView bytes) {
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  if (r.on) r.unflushed[file].push_back({offset, util::Bytes(bytes.begin(), bytes.end())});
}

void note_length_set(ObjectKey file, std::uint64_t length) {
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  if (r.on) r.unflushed[file].push_back({length, {}, true});
}

void note_file_flushed(ObjectKey file) {
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  if (!r.on) return;
  const auto written = r.unflushed.find(file);
  if (written == r.unflushed.end()) return;
  r.durable.files[file] =
      content_left(std::move(r.durable.files[file]), written->second, crash_model::UnflushedData::kept);
  r.unflushed.erase(written);
}

void note_folder_flushed(ObjectKey folder, std::vector<TreeEntry> entries) {
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  if (r.on) r.durable.folders[folder] = std::move(entries);
}

void note_everything_flushed(TreeImage now) {
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  if (!r.on) return;
  r.durable.root = now.root;
  r.durable.folders = std::move(now.folders);
  for (const auto& [file, writes] : r.unflushed) {
    r.durable.files[file] = content_left(std::move(r.durable.files[file]), writes, crash_model::UnflushedData::kept);
  }
  r.unflushed.clear();
}

}  // namespace detail

namespace crash_model {

std::string describe(const PowerCut& cut) {
  const char* names = cut.names == UnflushedNames::lost ? "unflushed names lost" : "unflushed names kept";
  const char* data = cut.data == UnflushedData::lost     ? "unflushed writes lost"
                     : cut.data == UnflushedData::zeroed ? "unflushed writes read as zeros"
                     : cut.data == UnflushedData::torn   ? "last unflushed write torn"
                                                         : "unflushed writes kept";
  return std::string(names) + ", " + data;
}

void start_recording() {
  faults::reset();
  TreeImage now = backend::read_drives_tree();
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  r.durable = std::move(now);
  r.unflushed.clear();
  r.on = true;
}

void cut_power(const PowerCut& cut) {
  Recording& r = recording();
  TreeImage left;
  {
    std::lock_guard lock(r.mutex);
    r.on = false;
  }
  if (cut.names == UnflushedNames::kept) {
    TreeImage now = backend::read_drives_tree();
    left.root = now.root;
    left.folders = std::move(now.folders);
  } else {
    left.root = r.durable.root;
    left.folders = r.durable.folders;
  }
  for (const auto& [folder, entries] : left.folders) {
    for (const detail::TreeEntry& entry : entries) {
      if (entry.kind != detail::EntryKind::file || left.files.contains(entry.object)) continue;
      const auto durable = r.durable.files.find(entry.object);
      const auto written = r.unflushed.find(entry.object);
      left.files[entry.object] =
          content_left(durable == r.durable.files.end() ? util::Bytes{} : durable->second,
                       written == r.unflushed.end() ? std::vector<PendingWrite>{} : written->second, cut.data);
    }
  }
  backend::write_drives_tree(left);
  r.durable = TreeImage{};
  r.unflushed.clear();
  faults::reset();
}

}  // namespace crash_model
}  // namespace kestrane::platform

#endif
