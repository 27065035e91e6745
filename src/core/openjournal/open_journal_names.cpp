// Names and relative links of the open journal.
#include "core/openjournal/open_journal_names.h"

#include <unicode/uchar.h>

#include "core/common/unicode_scalars.h"
#include "core/common/unicode_text.h"
#include "core/common/url.h"
#include "core/common/utf8.h"
#include "core/journal/journal_entry_file.h"

namespace quorvane {

namespace {

// Makes file names from free text, relative links between notes, fingerprints and identifiers from
// note bytes, and lines from text, without keeping any state. Names are cleaned in a fixed order:
// forbidden characters replaced, ends trimmed, length cut. A folder name that is already
// acceptable skips that cleaning. The functions that return string views point into the caller's
// text, which must outlive the result.
constexpr size_t kMaximumNameCharacters = 50;
// Applies together with the character limit: 50 two-byte letters fill exactly 100 bytes, while
// three-byte characters stop at 33, or 99 bytes.
constexpr size_t kMaximumNameBytes = 100;
constexpr std::string_view kUntitled = "Sans titre";

// Covers the slash, which would split a path, and the backslash and control characters that
// OpenJournalFiles refuses in a component.
bool isForbidden(char32_t c) {
  switch (c) {
    case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return isControlCharacter(c);
  }
}

// Tab is listed separately because Unicode classes it as a control character, not a space
// separator.
bool isNameSpace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// A leading dot has to go because the walk over the notes skips names that start with one.
bool isTrimmed(char32_t c) { return isNameSpace(c) || c == U'.' || c == U'#'; }

// The text without the given scalars at both ends.
template <class Predicate>
std::string_view trimScalars(std::string_view text, Predicate trimmed) {
  size_t start = 0;
  while (start < text.size()) {
    const DecodedCodePoint point = decodeUTF8(text, start);
    if (!trimmed(point.codePoint)) break;
    start += point.length;
  }
  // UTF-8 is decoded forwards only, so the end is found by remembering where the last kept scalar
  // stopped. When everything was trimmed, start is already at the end and the result is empty.
  size_t end = start;
  size_t position = start;
  while (position < text.size()) {
    const DecodedCodePoint point = decodeUTF8(text, position);
    position += point.length;
    if (!trimmed(point.codePoint)) end = position;
  }
  return text.substr(start, end - start);
}

}  // namespace

std::string openName(std::string_view title) {
  std::string replaced;
  replaced.reserve(title.size());
  for (size_t position = 0; position < title.size();) {
    const DecodedCodePoint point = decodeUTF8(title, position);
    if (isForbidden(point.codePoint)) {
      replaced += '-';
    } else {
      replaced.append(title.substr(position, point.length));
    }
    position += point.length;
  }
  // Replacement comes first, so "a/b." becomes "a-b", while "..." trims to nothing and ends as the
  // untitled name.
  const std::string_view trimmed = trimScalars(replaced, isTrimmed);
  const std::string_view limited = prefixOfGraphemes(trimmed, kMaximumNameCharacters);
  std::string out;
  // Adds whole grapheme clusters, so the byte limit never cuts through a character or separates an
  // accent from its letter.
  for (std::string_view character : graphemeClusters(limited)) {
    if (out.size() + character.size() > kMaximumNameBytes) break;
    out.append(character);
  }
  if (out.empty()) return std::string(kUntitled);
  return out;
}

// Keeps acceptable text exactly, with no length limit and with a final "." or "#": "C#" stays
// "C#", where openName would give "C".
std::string openFolderName(std::string_view text) {
  bool safe = !text.empty() && text.front() != '.' && trimScalars(text, isNameSpace).size() == text.size();
  for (size_t position = 0; safe && position < text.size();) {
    const DecodedCodePoint point = decodeUTF8(text, position);
    if (isForbidden(point.codePoint)) safe = false;
    position += point.length;
  }
  return safe ? std::string(text) : openName(text);
}

// Empty components are dropped, so "/a//b/" gives "a" and "b", and an empty path gives none.
std::vector<std::string_view> openPathComponents(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!component.empty()) out.push_back(component);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string relativeOpenLink(std::string_view from, std::string_view to) {
  std::vector<std::string_view> source = openPathComponents(from);
  // Links start from the folder of the source note, so its file name is removed. From
  // "Notes/A/x.md" to "Notes/B/y z.md" one folder is shared, which gives "../B/y%20z.md".
  if (!source.empty()) source.pop_back();
  const std::vector<std::string_view> target = openPathComponents(to);
  size_t common = 0;
  while (common < source.size() && common < target.size() && source[common] == target[common]) ++common;
  std::string out;
  for (size_t i = common; i < source.size(); ++i) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (size_t i = common; i < target.size(); ++i) {
    if (!out.empty()) out += '/';
    // Encoded one component at a time, so that the slashes between them stay separators.
    out += percentEncode(target[i], kUnreservedCharacters);
  }
  return out;
}

std::string openImportFingerprint(std::string_view path, std::string_view data, const ChecksumProvider& checksum) {
  std::string input;
  input.reserve(path.size() + 1 + data.size());
  input.append(path);
  // The line break keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
  // give the same digest.
  input += '\n';
  input.append(data);
  return checksum.sha256(std::string_view(input));
}

Uuid openID(std::string_view path, std::string_view data, const ChecksumProvider& checksum) {
  const std::string digest = openImportFingerprint(path, data, checksum);
  // Lays out the first 32 digits of the digest as 8-4-4-4-12, so equal path and bytes give the
  // same identifier every time.
  const std::string text = digest.substr(0, 8) + "-" + digest.substr(8, 4) + "-" + digest.substr(12, 4) + "-" +
                           digest.substr(16, 4) + "-" + digest.substr(20, 12);
  return *Uuid::parse(text);
}

std::vector<std::string_view> openTextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t position = 0;
  while (position < text.size()) {
    const DecodedCodePoint point = decodeUTF8(text, position);
    const char32_t c = point.codePoint;
    if (c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      lines.push_back(text.substr(start, position - start));
      position += point.length;
      // CR LF counts as one break. "a\r\nb\n" gives "a", "b" and a last empty line, and empty text
      // gives one empty line.
      if (c == U'\r' && position < text.size() && text[position] == '\n') ++position;
      start = position;
    } else {
      position += point.length;
    }
  }
  lines.push_back(text.substr(start));
  return lines;
}

// A name that cannot be parsed gives nothing instead of an error, so callers can compare the
// result directly with an identifier.
std::optional<Uuid> revisionEntryID(const std::string& revision) {
  try {
    return JournalEntryFile(revision, "").id();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
