// The names of the open journal: the file-name-safe form of a title, the folder name of a
// folder entry, the identifier derived from a note that has none, and the relative,
// percent-encoded links written between notes, memos and assets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/checksum.h"
#include "core/common/uuid.h"

namespace quorvane {

// Forbidden characters ("/", "\", ":", "*", "?", quotation mark, "<", ">", "|", Cc and Cf)
// become "-"; white space (Zs and tab), "." and "#" are trimmed at both ends; at most 50
// characters and 100 bytes are kept; nothing left gives "Sans titre".
std::string openName(std::string_view title);

// The entry a revision file name belongs to, or nothing for a name that is not one.
std::optional<Uuid> revisionEntryID(const std::string& revision);

// A folder entry's directory name: its text when already a safe, trimmed, visible name, else
// openName of it.
std::string openFolderName(std::string_view text);

// The link from the note or asset at `from` to the file at `to`, both vault-relative: ".." for
// each directory of `from` beyond the common part, then the rest of `to`, each component
// percent-encoded on its UTF-8 bytes (letters, digits, "-", ".", "_", "~" kept).
std::string relativeOpenLink(std::string_view from, std::string_view to);

// The identifier of a note without one: the first 128 bits of SHA-256(path LF bytes).
Uuid openID(std::string_view path, std::string_view data, const ChecksumProvider& checksum);

// The SHA-256 of path LF bytes: identifies exactly these bytes at exactly this path.
std::string openImportFingerprint(std::string_view path, std::string_view data, const ChecksumProvider& checksum);

// The lines of a text, split at LF, CR, CR LF, VT, FF, NEL, U+2028 and U+2029.
std::vector<std::string_view> openTextLines(std::string_view text);

// The "/"-separated components of a path, empty ones dropped.
std::vector<std::string_view> openPathComponents(std::string_view path);

}  // namespace quorvane
