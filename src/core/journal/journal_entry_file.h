// JournalEntryFile: the identity of one stored revision, read from its file name and its folder
// inside the store. The name is "<entry id, lower case>.<SHA-256 of the bytes>.entry"; the
// folder is empty (the store folder), "journal/<id>", or "pages/<folder ids…>/<id>".
//
// A revision's name is held once however often it is copied: an archive of tens of thousands of
// revisions lists, indexes and looks up each of them in several maps, and a copy of the three
// strings per map was most of its memory. Copies share one immutable block.
//
// Every request identifier and every remote path passes through here before it becomes a
// location: only lower-case UUIDs, the two fixed words and the digest can reach a path, so no
// "..", no absolute path and no empty component ever does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/uuid.h"

namespace quorvane {

class JournalEntryFile {
 public:
  static constexpr std::string_view extension = ".entry";
  static constexpr size_t maximumDirectoryComponents = 14;

  // Parses a file name and a store-relative folder, both kept exactly as given.
  // JournalEntryError::invalidFilename for any other form of either.
  JournalEntryFile(std::string filename, std::string directory);

  // Splits "directory/filename" at its last "/" and parses both parts; a leading "/" or "//"
  // leaves an empty component, which fails. JournalEntryError::invalidFilename.
  static JournalEntryFile fromRelativePath(std::string_view relativePath);

  // The name a revision of `id` with these bytes' digest gets (no check of the digest).
  static std::string filename(const Uuid& id, std::string_view digest);

  // Copying shares the block. There is no move that would leave an empty file behind: a move
  // copies, so an object moved from still names its revision.
  JournalEntryFile(const JournalEntryFile&) = default;
  JournalEntryFile& operator=(const JournalEntryFile&) = default;

  const Uuid& id() const { return parts_->id; }
  // Read out of the file name, which holds it: only checks of a file's bytes ask for it.
  std::string digest() const;
  const std::string& filename() const { return parts_->filename; }
  const std::string& directory() const { return parts_->directory; }

  // filename alone in the store folder, else directory + "/" + filename.
  std::string relativePath() const;

  // Worked out once, when the name is parsed: every map of revisions hashes it.
  size_t hash() const { return parts_->hash; }

  friend bool operator==(const JournalEntryFile& a, const JournalEntryFile& b) {
    if (a.parts_ == b.parts_) return true;
    // The digest is part of the file name.
    return a.parts_->hash == b.parts_->hash && a.parts_->id == b.parts_->id &&
           a.parts_->filename == b.parts_->filename && a.parts_->directory == b.parts_->directory;
  }

 private:
  struct Parts {
    Uuid id;
    std::string filename;
    std::string directory;
    size_t hash = 0;
  };
  std::shared_ptr<const Parts> parts_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::JournalEntryFile> {
  size_t operator()(const quorvane::JournalEntryFile& f) const noexcept { return f.hash(); }
};
