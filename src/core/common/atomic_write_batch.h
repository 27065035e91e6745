// AtomicWriteBatch: many files replaced atomically with one sync for the lot instead of two per
// file. Each file goes to a hidden temporary beside its destination as it is added; `commit`
// makes every temporary durable together, renames each into place and then syncs each folder
// once. Until its rename a reader sees a file's old bytes, never part of the new ones; once
// `commit` returns every renamed file is durable, so a record naming them may follow.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/file_system.h"
#include "core/common/text_blocks.h"

namespace quorvane {

class AtomicWriteBatch {
 public:
  // The file system must outlive the batch.
  explicit AtomicWriteBatch(FileSystem& fileSystem) : fileSystem_(fileSystem) {}
  // Removes the temporaries not renamed: a batch abandoned by an error or a cancellation
  // replaces nothing more.
  ~AtomicWriteBatch();
  AtomicWriteBatch(const AtomicWriteBatch&) = delete;
  AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;

  bool empty() const { return pending_.empty(); }

  // Writes the temporary of `path`, whose folder must exist. FileSystemError.
  void add(const std::filesystem::path& path, std::string_view bytes);

  // Syncs the temporaries, then renames each over its destination when `stillWanted(path)`,
  // asked right before that rename, says so (no predicate: always), removes the others, and
  // syncs every folder that got a file. Returns the destinations not replaced. A rename whose
  // refusal `refusedAlone(error)` calls one of that destination alone is left out the same way
  // and its destination added to `refused`; any other FileSystemError and whatever the
  // predicates throw end the commit, the temporaries not yet renamed then removed.
  std::vector<std::filesystem::path> commit(
      const std::function<bool(const std::filesystem::path&)>& stillWanted = nullptr,
      const std::function<bool(const FileSystemError&)>& refusedAlone = nullptr,
      std::vector<std::filesystem::path>* refused = nullptr);

 private:
  FileSystem& fileSystem_;
  // Destination and temporary, as plain text kept end to end: a path also holds a list of its
  // components, which more than doubled a batch of every note of a large journal, and two strings
  // of their own were still half again their bytes.
  std::vector<std::pair<std::string_view, std::string_view>> pending_;
  TextBlocks names_;
};

}  // namespace quorvane
