// Knowledge edits of one entry: its workflow status, and a link to another entry appended to its
// text. Both run under the store's lock from the head check to the write.
#include <mutex>

#include "core/common/unicode_scalars.h"
#include "core/common/utf8.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_links.h"
#include "core/organization/edit_steps.h"

namespace quorvane {

using namespace organization;

namespace {

constexpr size_t maximumLinkTitleBytes = 4096;

bool holdsLineBreak(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const DecodedCodePoint cp = decodeUTF8(text, i);
    switch (cp.codePoint) {
      case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
      default: break;
    }
    i += cp.length;
  }
  return false;
}

// Backslashes first, so that the ones added before brackets are not doubled in turn.
std::string escapedLinkTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size() * 2);
  for (char c : title) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '[' || c == ']' || c == '<' || c == '>') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

void requireEditable(const JournalEntry& entry) {
  if (!isLive(entry) || isFolder(entry)) throw JournalEntryError::invalidEntry();
}

}  // namespace

JournalEntryFile JournalEntryStore::setKnowledgeStatus(const JournalEntryFile& file, JournalKnowledge::Status status,
                                                       Date at) const {
  std::lock_guard lock(accessLock());
  requireCurrentRevision(*this, loadArchive(), file);
  const JournalEntry old = read(file);
  requireEditable(old);
  JournalKnowledge knowledge = old.knowledge.value_or(JournalKnowledge());
  if (knowledge.status == status) return file;
  knowledge.status = status;
  return write(derivedRevision(old, file, at, SourcePath::kept,
                               [&](std::string&, JournalEntry::Content& content) { content.knowledge = knowledge; }),
               file, old);
}

JournalEntryFile JournalEntryStore::appendKnowledgeLink(const JournalEntryFile& from, const JournalEntryFile& to,
                                                        const std::string& title, Date at) const {
  std::lock_guard lock(accessLock());
  if (from.id() == to.id()) throw JournalEntryError::invalidEntry();
  if (title.empty() || title.size() > maximumLinkTitleBytes || holdsLineBreak(title)) {
    throw JournalEntryError::invalidEntry();
  }
  const std::vector<JournalEntryFile> heads = headsOf(*this, loadArchive(), {from.id(), to.id()});
  if (heads.size() != 2 || (heads != std::vector{from, to} && heads != std::vector{to, from})) {
    throw JournalEntryError::invalidEntry();
  }
  const JournalEntry source = read(from);
  const JournalEntry target = read(to);
  requireEditable(source);
  requireEditable(target);
  const std::string link = JournalNoteLink::destination(to.id());
  // Any mention of the address counts, in any case, not only a whole Markdown link.
  if (localeIndependentLowercase(source.text).find(link) != std::string::npos) return from;
  return write(derivedRevision(source, from, at, SourcePath::kept,
                               [&](std::string& text, JournalEntry::Content&) {
                                 text += "\n\n[" + escapedLinkTitle(title) + "](<" + link + ">)";
                               }),
               from, source);
}

}  // namespace quorvane
