#pragma once

#include <functional>
#include <memory>
#include <string>

#include "support/machines/data_root.h"

namespace kestrane::test_support {

// What drive `C:` holds now, kept outside every drive, to lay onto a fresh
// one. A sweep whose starting machine costs more to build than the operation
// it sweeps builds it once and starts each run from a copy: owners, modes,
// access lists and times come along (`cp -a`); the objects are new, so
// security that test hooks tied to the originals must be set again.
class SavedDrive {
 public:
  SavedDrive();
  ~SavedDrive();
  SavedDrive(const SavedDrive&) = delete;
  SavedDrive& operator=(const SavedDrive&) = delete;

  // Copies what was saved onto `C:` of the drives root in force, which must
  // still be empty.
  void put_in_place() const;

 private:
  std::string saved_;
};

// A data root laid out by `lay_out` on a drive of its own, saved, to put
// back on each fresh drive of a sweep.
class SavedDataRoot {
 public:
  explicit SavedDataRoot(const std::function<void(const DataRoot&)>& lay_out);

  // Onto `C:` of the drives root in force, which must still be empty.
  DataRoot put_in_place() const;

 private:
  std::unique_ptr<SavedDrive> drive_;
};

}  // namespace kestrane::test_support
