/*
 * Checks attachments against their limits and converts them to and from JSON. decode() applies
 * none of the limits, so validate() is a separate step for whoever needs them.
 */
#include "core/journal/journal_attachment.h"

#include <unordered_set>

#include "core/common/unicode_scalars.h"
#include "core/journal/journal_entry_error.h"

namespace quorvane {

void JournalAttachment::validate() const {
  if (filename.empty() || filename.size() > maximumFilenameBytes || filename == "." || filename == ".." ||
      filename.find('/') != std::string::npos || filename.find('\\') != std::string::npos ||
      containsControlCharacter(filename)) {
    throw JournalEntryError::invalidFilename();
  }
  if (static_cast<int64_t>(data.size()) > maximumBytes) throw JournalEntryError::tooLarge();
}

// The checks on the whole list come first, so a list that is too large reports tooLarge even if it
// also holds a bad file name. Attachments acceptable alone can fail together: two of 16,777,216
// bytes make 33,554,432, over the total of 25,165,824.
void JournalAttachment::validate(const std::vector<JournalAttachment>& attachments) {
  if (attachments.size() > maximumCount) throw JournalEntryError::tooLarge();
  std::unordered_set<Uuid> ids;
  int64_t total = 0;
  for (const auto& attachment : attachments) {
    if (!ids.insert(attachment.id).second) throw JournalEntryError::tooLarge();
    total += static_cast<int64_t>(attachment.data.size());
  }
  if (total > maximumTotalBytes) throw JournalEntryError::tooLarge();
  for (const auto& attachment : attachments) attachment.validate();
}

json::Object JournalAttachment::encode() const {
  json::Object o = json::Object::object();
  o["id"] = json::uuidValue(id);
  o["filename"] = filename;
  o["data"] = json::dataValue(data);
  return o;
}

JournalAttachment JournalAttachment::decode(const json::Reader& reader) {
  return {reader.member("id").uuid(), reader.member("filename").string(), reader.member("data").data()};
}

}  // namespace quorvane
