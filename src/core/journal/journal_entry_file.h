// JournalEntryFile: the identity of one stored revision, read from its file name and its folder
// inside the store. The name is "<entry id, lower case>.<SHA-256 of the bytes>.entry"; the
// folder is empty (the store folder), "journal/<id>", or "pages/<folder ids…>/<id>".
//
// Every request identifier and every remote path passes through here before it becomes a
// location: only lower-case UUIDs, the two fixed words and the digest can reach a path, so no
// "..", no absolute path and no empty component ever does.
#pragma once

#include <functional>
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

  const Uuid& id() const { return id_; }
  const std::string& digest() const { return digest_; }
  const std::string& filename() const { return filename_; }
  const std::string& directory() const { return directory_; }

  // filename alone in the store folder, else directory + "/" + filename.
  std::string relativePath() const;

  friend bool operator==(const JournalEntryFile&, const JournalEntryFile&) = default;

 private:
  Uuid id_;
  std::string digest_;
  std::string filename_;
  std::string directory_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::JournalEntryFile> {
  size_t operator()(const quorvane::JournalEntryFile& f) const noexcept {
    size_t h = std::hash<quorvane::Uuid>()(f.id());
    for (const std::string* part : {&f.digest(), &f.filename(), &f.directory()}) {
      h = h * 31 + std::hash<std::string>()(*part);
    }
    return h;
  }
};
