#include "core/journal/journal_entry_file.h"

#include <optional>
#include <vector>

#include "core/common/text_pieces.h"
#include "core/journal/journal_entry_error.h"

namespace quorvane {

namespace {

// A UUID written exactly in its lower-case canonical form: looked at in place, since every
// revision file of an archive scan passes here twice.
std::optional<Uuid> lowerCanonicalUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return Uuid::parse(text);
}

bool isLowerHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

JournalEntryFile::JournalEntryFile(std::string filename, std::string directory) {
  const std::string_view name = filename;
  if (name.size() < extension.size() || name.substr(name.size() - extension.size()) != extension) {
    throw JournalEntryError::invalidFilename();
  }
  const auto parts = splitKeepingEmpty(name.substr(0, name.size() - extension.size()), '.');
  if (parts.size() != 2) throw JournalEntryError::invalidFilename();
  auto id = lowerCanonicalUuid(parts[0]);
  if (!id || !isLowerHexDigest(parts[1])) throw JournalEntryError::invalidFilename();

  if (!directory.empty()) {
    const auto components = splitKeepingEmpty(directory, '/');
    if (components.size() < 2 || components.size() > maximumDirectoryComponents) {
      throw JournalEntryError::invalidFilename();
    }
    if (components[0] != "pages" && components[0] != "journal") throw JournalEntryError::invalidFilename();
    for (size_t i = 1; i < components.size(); ++i) {
      if (!lowerCanonicalUuid(components[i])) throw JournalEntryError::invalidFilename();
    }
    if (components.back() != parts[0]) throw JournalEntryError::invalidFilename();
    if (components[0] == "journal" && components.size() != 2) throw JournalEntryError::invalidFilename();
  }

  auto made = std::make_shared<Parts>();
  made->id = *id;
  made->filename = std::move(filename);
  made->directory = std::move(directory);
  // The file name holds the identifier and the digest.
  made->hash = std::hash<std::string>()(made->filename) * 31 + std::hash<std::string>()(made->directory);
  parts_ = std::move(made);
}

JournalEntryFile JournalEntryFile::fromRelativePath(std::string_view relativePath) {
  const size_t slash = relativePath.rfind('/');
  if (slash == std::string_view::npos) return JournalEntryFile(std::string(relativePath), "");
  // "/name" has an empty first component: taken literally it would join to the empty folder and
  // pass as a name in the store folder, so an absolute path would be accepted. It never is.
  if (slash == 0) throw JournalEntryError::invalidFilename();
  return JournalEntryFile(std::string(relativePath.substr(slash + 1)), std::string(relativePath.substr(0, slash)));
}

std::string JournalEntryFile::filename(const Uuid& id, std::string_view digest) {
  return id.lowerString() + "." + std::string(digest) + std::string(extension);
}

std::string JournalEntryFile::digest() const {
  // "<36-character id>.<64 hexadecimal digits>.entry", checked when the name was parsed.
  return filename().substr(37, 64);
}

std::string JournalEntryFile::relativePath() const {
  return directory().empty() ? filename() : directory() + "/" + filename();
}

}  // namespace quorvane
