// Committing a batch of atomic writes.
#include "core/common/atomic_write_batch.h"

#include <set>

namespace quorvane {

AtomicWriteBatch::~AtomicWriteBatch() {
  for (const auto& [destination, temporary] : pending_) {
    try {
      fileSystem_.remove(temporary);
    } catch (const std::exception&) {
      // A hidden temporary left behind is only clutter; the error that ended the batch matters.
    }
  }
}

void AtomicWriteBatch::add(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temporary = fileSystem_.writeTemporary(path, bytes);
  try {
    pending_.emplace_back(names_.keep(path.native()), names_.keep(temporary.native()));
  } catch (...) {
    try {
      fileSystem_.remove(temporary);
    } catch (const std::exception&) {
    }
    throw;
  }
}

std::vector<std::filesystem::path> AtomicWriteBatch::commit(
    const std::function<bool(const std::filesystem::path&)>& stillWanted,
    const std::function<bool(const FileSystemError&)>& refusedAlone, std::vector<std::filesystem::path>* refused) {
  std::vector<std::filesystem::path> skipped;
  if (pending_.empty()) return skipped;
  {
    // By their text, as the batch holds them: as paths they were most of a large batch's memory.
    std::vector<std::string_view> temporaries;
    temporaries.reserve(pending_.size());
    for (const auto& item : pending_) temporaries.emplace_back(item.second);
    // Every byte is durable before the first rename: a crash can then leave a destination with
    // its old bytes or its new ones, never a renamed file whose content was still in memory.
    fileSystem_.syncFiles(temporaries);
  }
  std::set<std::filesystem::path> folders;
  while (!pending_.empty()) {
    const std::filesystem::path destination(pending_.back().first);
    const std::filesystem::path temporary(pending_.back().second);
    if (!stillWanted || stillWanted(destination)) {
      try {
        fileSystem_.rename(temporary, destination);
        folders.insert(destination.parent_path());
      } catch (const FileSystemError& error) {
        if (!refusedAlone || !refusedAlone(error)) throw;
        fileSystem_.remove(temporary);
        skipped.push_back(destination);
        if (refused) refused->push_back(destination);
      }
    } else {
      fileSystem_.remove(temporary);
      skipped.push_back(destination);
    }
    pending_.pop_back();
  }
  names_.clear();
  for (const std::filesystem::path& folder : folders) fileSystem_.syncDirectory(folder);
  return skipped;
}

}  // namespace quorvane
