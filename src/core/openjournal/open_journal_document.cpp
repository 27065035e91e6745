// Rendering and reading open-journal notes.
#include "core/openjournal/open_journal_document.h"

#include <algorithm>

#include "core/common/json.h"
#include "core/common/utf8.h"
#include "core/journal/journal_entry_error.h"

namespace quorvane {

// These keys are the ones the parser collects into fields; a line with any other key is kept as
// the user's own property. Adding or removing a key changes how existing notes are split between
// the two.
const std::array<std::string_view, 13> OpenJournalDocument::managedKeys = {
    "quorvane-id", "quorvane-base", "quorvane-path", "quorvane-hash", "created",  "updated", "tags",
    "collections", "status",        "project",       "favorite",      "due",      "review"};
const std::array<std::string_view, 2> OpenJournalDocument::roots = {"Notes", "Journal"};

namespace {

constexpr std::string_view kHashKey = "quorvane-hash";
// The markers include their surrounding line breaks, and render and the constructor must agree on
// them byte for byte. Changing one would leave the media block of notes already written
// unrecognised, and so part of their body.
constexpr std::string_view kMediaOpening = "\n\n<!-- quorvane:media ";
constexpr std::string_view kMediaDigestEnd = " -->\n";
constexpr std::string_view kMediaClosing = "\n<!-- /quorvane:media -->\n";

// Returns a view into the given text, so it is valid only as long as that text. Text made only of
// the trimmed characters gives an empty view.
std::string_view trim(std::string_view text, std::string_view characters) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string_view trimLines(std::string_view text) { return trim(text, " \t\r\n\v\f"); }

// A JSON string as the front matter writes it: only the quotation mark and the backslash are
// escaped, so paths and names stay readable; control characters, which validated values never
// hold, get the one deterministic escape JSON has for them.
std::string frontMatterString(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The result is valid JSON, which list() tries first when reading, so an item holding a comma or a
// bracket comes back whole.
std::string frontMatterArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += frontMatterString(items[i]);
  }
  return out + "]";
}

// A date without an ISO 8601 form refuses the whole entry rather than writing a note with a
// missing or broken date.
std::string dateText(Date date) {
  std::optional<std::string> text = iso8601(date);
  if (!text) throw JournalEntryError::invalidEntry();
  return *text;
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += lines[i];
  }
  return out;
}

// Gives nothing for text that is not a complete JSON string, so decodeScalar can go on to the
// looser forms. The parser's exception is swallowed for that reason.
std::optional<std::string> jsonString(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  try {
    const json::Value value = json::parse(text);
    if (value.is_string()) return value.get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool isUnset(std::string_view scalar) { return scalar.empty() || scalar == "null"; }

bool startsWithWhitespace(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '\v' || line[0] == '\f');
}

}  // namespace

bool isManagedOpenJournalKey(std::string_view key) {
  return std::find(OpenJournalDocument::managedKeys.begin(), OpenJournalDocument::managedKeys.end(), key) !=
         OpenJournalDocument::managedKeys.end();
}

// Builds the managed lines, then the body with its media block, hashes that text and only then
// inserts the hash line. The constructor rebuilds the hashed text from the note, so a change to
// the order, separators or line breaks here must be matched there.
std::string OpenJournalDocument::render(const JournalEntry& entry, std::string_view revision, std::string_view path,
                                        std::string_view body, const std::vector<std::string>& media,
                                        const ChecksumProvider& checksum) {
  std::vector<std::string> lines;
  lines.push_back("quorvane-id: " + entry.id.lowerString());
  lines.push_back("quorvane-base: " + std::string(revision));
  lines.push_back("quorvane-path: " + frontMatterString(path));
  lines.push_back("created: " + dateText(entry.createdAt));
  // Optional values are left out entirely when absent, not written empty.
  if (entry.updatedAt) lines.push_back("updated: " + dateText(*entry.updatedAt));
  if (entry.organization) {
    lines.push_back("tags: " + frontMatterArray(entry.organization->tags()));
    lines.push_back("collections: " + frontMatterArray(entry.organization->collections()));
  }
  if (entry.knowledge) {
    const JournalKnowledge& k = *entry.knowledge;
    if (k.status) lines.push_back(std::string("status: ") + rawValue(*k.status));
    if (k.isProject) lines.push_back(std::string("project: ") + (*k.isProject ? "true" : "false"));
    if (k.favorite) lines.push_back(std::string("favorite: ") + (*k.favorite ? "true" : "false"));
    if (k.dueAt) lines.push_back("due: " + dateText(*k.dueAt));
    if (k.reviewAt) lines.push_back("review: " + dateText(*k.reviewAt));
  }
  // The user's own lines go after the managed ones, unless their first line would read there as
  // the continuation of the last managed value (an indented line, or one starting with "- "):
  // they then open the front matter, where no managed key is current, and parse back as they are.
  std::string leading;
  if (entry.openSource && !entry.openSource->properties.empty()) {
    const std::string& properties = entry.openSource->properties;
    if (startsWithWhitespace(properties) || properties.compare(0, 2, "- ") == 0) {
      leading = properties + "\n";
    } else {
      lines.push_back(properties);
    }
  }

  std::string block;
  if (!media.empty()) {
    const std::string payload = joined(media, "\n");
    // The payload has its own digest, apart from the note's hash, so that editableBody can tell an
    // untouched media block from an edited one even after the body around it has changed.
    block = std::string(kMediaOpening) + checksum.sha256(std::string_view(payload)) + std::string(kMediaDigestEnd) + payload +
            std::string(kMediaClosing);
  }
  std::string normalizedBody;
  normalizedBody.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays. The constructor does the same,
    // so line endings changed to CRLF by an editor do not alter the hash.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    normalizedBody += body[i];
  }
  const std::string tail = "\n---\n" + normalizedBody + block;
  const std::string frontMatter = joined(lines, "\n");
  const std::string hash = checksum.sha256(std::string_view("---\n" + leading + frontMatter + tail));
  // The hash line goes after the leading lines. Placed before them, it would make the parser take
  // them as continuations of the hash value, leave them out of the signed text and find a
  // mismatch. The hashed text is this same note without the hash line.
  std::string note = "---\n" + leading + "quorvane-hash: " + hash + "\n" + frontMatter + tail;
  // Checked on the finished note, with front matter and media included, against the limit the
  // constructor applies when reading.
  if (note.size() > maximumNoteBytes) throw JournalEntryError::tooLarge();
  return note;
}

// Splits a note into managed fields, the user's own properties, the body and the generated media
// block, and rebuilds the text that was hashed. Too large a note, invalid UTF-8 or a repeated
// managed key throws; missing front matter does not.
OpenJournalDocument::OpenJournalDocument(std::string_view bytes) {
  if (bytes.size() > maximumNoteBytes) throw JournalEntryError::invalidEntry();
  // The byte order mark is removed before lines are split, since the first line must be exactly
  // "---". It is also absent from unsignedText, so an editor that adds one does not make the note
  // look changed.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!isValidUTF8(bytes)) throw JournalEntryError::invalidEntry();
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }

  // The lines are views into text, which must not change while they are used; it is moved away
  // only on the path that returns at once.
  std::vector<std::string_view> lines;
  {
    const std::string_view view(text);
    size_t start = 0;
    for (;;) {
      const size_t newline = view.find('\n', start);
      if (newline == std::string_view::npos) {
        // The last piece is pushed even when empty. Empty input therefore still has a lines[0],
        // and a final line break survives when the body is joined again.
        lines.push_back(view.substr(start));
        break;
      }
      lines.push_back(view.substr(start, newline - start));
      start = newline + 1;
    }
  }
  size_t closing = 0;
  if (lines[0] == "---") {
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i] == "---") {
        closing = i;
        break;
      }
    }
  }
  // Without front matter, or with an opening line never closed, the whole text is the body. It is
  // copied before the move, and fields stays empty.
  if (closing == 0) {
    body = text;
    unsignedText = std::move(text);
    return;
  }

  size_t frontMatterBytes = 0;
  // Counts the line breaks between lines but not those next to the markers: lines of 3 and 4 bytes
  // count as 8.
  for (size_t i = 1; i < closing; ++i) frontMatterBytes += lines[i].size() + (i > 1 ? 1 : 0);
  if (frontMatterBytes > maximumFrontMatterBytes) throw JournalEntryError::tooLarge();

  std::vector<std::string_view> signedLines;
  std::vector<std::string_view> customLines;
  std::optional<std::string> current;
  for (size_t i = 1; i < closing; ++i) {
    const std::string_view line = lines[i];
    const size_t colon = line.find(':');
    // The key must start the line and touch the colon, so an indented "tags:" is not a managed
    // key.
    if (colon != std::string_view::npos && isManagedOpenJournalKey(line.substr(0, colon))) {
      std::string key(line.substr(0, colon));
      // A repeated managed key is refused, because keeping either value would silently discard the
      // other.
      if (fields.count(key)) throw JournalEntryError::invalidEntry();
      fields[key] = std::string(line.substr(colon + 1));
      // The hash line cannot be part of the text it signs. This comparison has to come before key
      // is moved into current.
      if (key != kHashKey) signedLines.push_back(line);
      current = std::move(key);
    } else if (current && (startsWithWhitespace(line) || line.substr(0, 2) == "- ")) {
      fields[*current] += "\n" + std::string(line);
      if (*current != kHashKey) signedLines.push_back(line);
    } else {
      signedLines.push_back(line);
      customLines.push_back(line);
      // From here, indented lines and list items belong to the user's property, not to the managed
      // key before it.
      current.reset();
    }
  }

  // Joining with line breaks only between lines gives back the exact body: "a" and an empty last
  // line become "a" and one line break.
  for (size_t i = closing + 1; i < lines.size(); ++i) {
    if (i > closing + 1) body += '\n';
    body += lines[i];
  }
  // Must equal what render hashed: the front matter lines in their order without the hash line,
  // both markers and the body. User lines are included, so editing a property also breaks the
  // match.
  unsignedText = "---\n";
  for (std::string_view line : signedLines) {
    unsignedText += line;
    unsignedText += '\n';
  }
  unsignedText += "---\n";
  unsignedText += body;
  for (size_t i = 0; i < customLines.size(); ++i) {
    if (i) customProperties += '\n';
    customProperties += customLines[i];
  }
  hasFrontMatter = true;

  // The search runs from the end, so an earlier copy of the marker in the user's text is not taken
  // for the block. The closing marker must also end the body; text added after it makes the whole
  // block ordinary body.
  const size_t opening = body.rfind(kMediaOpening);
  if (opening == std::string::npos) return;
  if (body.size() < kMediaClosing.size() ||
      body.compare(body.size() - kMediaClosing.size(), kMediaClosing.size(), kMediaClosing) != 0) {
    return;
  }
  const size_t digestStart = opening + kMediaOpening.size();
  const size_t digestEnd = body.find(kMediaDigestEnd, digestStart);
  if (digestEnd == std::string::npos || digestEnd == digestStart) return;
  const size_t payloadStart = digestEnd + kMediaDigestEnd.size();
  const size_t closingStart = body.size() - kMediaClosing.size();
  // The digest's end may have been found inside the closing marker itself, when nothing but that
  // marker follows the opening. The payload would then start after its own end, and the
  // subtraction below would wrap round.
  if (closingStart < payloadStart) return;
  // The digest is only stored here, not compared; editableBody does that before it relies on the
  // split.
  generatedMedia = GeneratedMedia{body.substr(digestStart, digestEnd - digestStart),
                                  body.substr(payloadStart, closingStart - payloadStart), body.substr(0, opening)};
}

std::optional<std::string> OpenJournalDocument::scalar(std::string_view key) const {
  const auto found = fields.find(std::string(key));
  if (found == fields.end()) return std::nullopt;
  return decodeScalar(found->second);
}

std::optional<Uuid> OpenJournalDocument::id() const {
  const std::optional<std::string> text = scalar("quorvane-id");
  if (!text) return std::nullopt;
  return Uuid::parse(*text);
}

// False when the hash line is absent or the file has no front matter, so such a note counts as
// changed.
bool OpenJournalDocument::matchesPublishedContent(const ChecksumProvider& checksum) const {
  const std::optional<std::string> hash = scalar(kHashKey);
  return hash && *hash == checksum.sha256(std::string_view(unsignedText));
}

// The media block is cut off only while its payload still has the digest written with it. Once
// someone has edited the block, the full body is returned, so that the edit is not lost.
std::string OpenJournalDocument::editableBody(const ChecksumProvider& checksum) const {
  if (generatedMedia && generatedMedia->hash == checksum.sha256(std::string_view(generatedMedia->payload))) return generatedMedia->body;
  return body;
}

// Tries a JSON string, then a single-quoted one, then plain text. Plain text ends at a comment,
// which needs a space before its "#": "done # later" gives "done", while "a#b" stays whole.
std::string OpenJournalDocument::decodeScalar(std::string_view text) {
  const std::string_view trimmed = trimLines(text);
  if (std::optional<std::string> decoded = jsonString(trimmed)) return *decoded;
  if (trimmed.size() >= 2 && trimmed.front() == '\'' && trimmed.back() == '\'') {
    const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      // In single quotes a doubled quote stands for one, so 'it''s' gives it's.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  const size_t comment = trimmed.find(" #");
  return std::string(trim(trimmed.substr(0, comment), " \t"));
}

std::optional<Date> OpenJournalDocument::date(std::string_view key) const {
  const std::optional<std::string> text = scalar(key);
  if (!text) return std::nullopt;
  if (std::optional<Date> date = parseISO8601(*text)) return date;
  // A bare day of ten characters is read as midnight UTC. Nothing is returned both for a missing
  // key and for an unreadable date; checkedDate tells them apart.
  if (text->size() == 10) return parseISO8601(*text + "T00:00:00Z");
  return std::nullopt;
}

std::optional<Date> OpenJournalDocument::checkedDate(std::string_view key) const {
  const std::optional<std::string> text = scalar(key);
  if (!text || isUnset(*text)) return std::nullopt;
  std::optional<Date> value = date(key);
  // An unreadable date throws, because returning nothing would look as if the user had cleared it.
  if (!value) throw JournalEntryError::invalidEntry();
  return value;
}

std::optional<bool> OpenJournalDocument::boolean(std::string_view key) const {
  const std::optional<std::string> text = scalar(key);
  if (!text || isUnset(*text)) return std::nullopt;
  if (*text == "true") return true;
  if (*text == "false") return false;
  // Only the exact words true and false are accepted; "yes" or "True" is refused rather than
  // guessed.
  throw JournalEntryError::invalidEntry();
}

// Accepts a JSON array, a bracketed list with unquoted items, or one "- " item per line. A missing
// key gives nothing, while a key that is empty or null gives an empty list.
std::optional<std::vector<std::string>> OpenJournalDocument::list(std::string_view key) const {
  const auto found = fields.find(std::string(key));
  if (found == fields.end()) return std::nullopt;
  const std::string_view value = trimLines(found->second);
  std::vector<std::string> items;
  if (isUnset(value)) return items;
  if (!value.empty() && value.front() == '[') {
    try {
      const json::Value parsed = json::parse(value);
      // An array with anything but strings falls through to the split at commas, which keeps the
      // items as text: [1, 2] gives "1" and "2". An unquoted [a, b] is not JSON and gets there
      // through the exception.
      if (parsed.is_array() &&
          std::all_of(parsed.begin(), parsed.end(), [](const json::Value& item) { return item.is_string(); })) {
        for (const json::Value& item : parsed) items.push_back(item.get<std::string>());
        return items;
      }
    } catch (const std::exception&) {
    }
  }
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
    const std::string_view inner = value.substr(1, value.size() - 2);
    size_t start = 0;
    for (;;) {
      const size_t comma = inner.find(',', start);
      const std::string_view piece = inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      // An empty piece is skipped, so [a,,b] gives two items.
      if (!piece.empty()) items.push_back(decodeScalar(piece));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return items;
  }
  size_t start = 0;
  for (;;) {
    const size_t newline = value.find('\n', start);
    const std::string_view line =
        trim(value.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start), " \t");
    if (!line.empty() && line.front() != '#') {
      // A value that is neither bracketed nor a list is refused, so "tags: work" throws rather
      // than becoming a single tag. Blank lines and lines starting with "#" are passed over.
      if (line.substr(0, 2) != "- ") throw JournalEntryError::invalidEntry();
      items.push_back(decodeScalar(line.substr(2)));
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return items;
}

// Turns the managed fields into the entry's organization and knowledge, and throws on the first
// value that is not valid.
std::pair<JournalOrganization, JournalKnowledge> OpenJournalDocument::properties(
    const std::optional<JournalEntry>& keeping) const {
  const std::vector<std::string> tags = list("tags").value_or(std::vector<std::string>{});
  const std::vector<std::string> collections = list("collections").value_or(std::vector<std::string>{});
  JournalOrganization organization(tags, collections);
  organization.validate();

  // Starts from the kept entry's knowledge, so that parts the front matter does not carry, such as
  // the board or the transcript, survive an edit of the note. The five values set below are
  // replaced even when their line is gone, so deleting a line clears the value.
  JournalKnowledge knowledge = keeping && keeping->knowledge ? *keeping->knowledge : JournalKnowledge();
  knowledge.status.reset();
  if (const std::optional<std::string> status = scalar("status"); status && !isUnset(*status)) {
    knowledge.status = journalKnowledgeStatus(*status);
    // A status that is not recognised is refused rather than dropped, which would look like a
    // cleared one.
    if (!knowledge.status) throw JournalEntryError::invalidEntry();
  }
  knowledge.isProject = boolean("project");
  knowledge.favorite = boolean("favorite");
  knowledge.dueAt = checkedDate("due");
  knowledge.reviewAt = checkedDate("review");
  return {std::move(organization), std::move(knowledge)};
}

}  // namespace quorvane
