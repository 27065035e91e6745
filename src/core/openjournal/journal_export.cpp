// Writing the journal as Markdown files.
#include "core/openjournal/journal_export.h"

#include <algorithm>

#include "core/common/cancellation.h"
#include "core/common/unicode_scalars.h"
#include "core/common/unicode_text.h"
#include "core/common/url.h"
#include "core/common/utf8.h"
#include "core/journal/journal_entry_error.h"
#include "core/openjournal/open_journal_names.h"

namespace quorvane {

namespace {

// What the first pass of exportJournal remembers of an entry. The default kind covers entries
// without a document, and a deleted entry gets no Recorded.
struct Recorded {
  JournalDocument::Kind kind = JournalDocument::Kind::journal;
  std::vector<Uuid> chain;
};

// The search resumes after the inserted text, so a replacement that contains the searched string,
// such as a doubled backslash, is not replaced again. `from` must not be empty, or the loop would
// not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    position += to.size();
  }
  return text;
}

// `from` is a directory and `to` a file, both as components below the export folder. From
// Pages/a/b to Pages/c/x.md one component is shared, so two ".." are followed by "c/x.md", giving
// "../../c/x.md". Each component is encoded on its own, which leaves the separators intact.
std::string relativeLink(const std::vector<std::string>& from, const std::vector<std::string>& to) {
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string out;
  for (size_t i = common; i < from.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < to.size(); ++i) {
    if (!out.empty()) out += '/';
    out += percentEncode(to[i], kUnreservedCharacters);
  }
  return out;
}

}  // namespace

std::string JournalExport::folderDirectoryName(std::string_view text, const Uuid& id) {
  std::string mapped;
  for (size_t position = 0; position < text.size();) {
    const DecodedCodePoint point = decodeUTF8(text, position);
    const char32_t c = point.codePoint;
    const bool replaced = isControlCharacter(c) || c == U'/' || c == U'\\' || c == U':' || c == U'*' || c == U'?' ||
                          c == U'"' || c == U'<' || c == U'>' || c == U'|';
    if (replaced) {
      mapped += '_';
    } else {
      // Copies the original bytes of the character instead of encoding it again.
      mapped.append(text.substr(position, point.length));
    }
    position += point.length;
  }
  // Strips dots and spaces from both ends, so that a name like ".." cannot survive: " .a/b. " has
  // become " .a_b. " and ends as "a_b".
  const size_t first = mapped.find_first_not_of(". ");
  std::string name = first == std::string::npos ? std::string() : mapped.substr(first, mapped.find_last_not_of(". ") - first + 1);
  if (name.empty()) name = "Folder";
  std::string capped;
  for (std::string_view character : graphemeClusters(prefixOfGraphemes(name, maximumFolderCharacters))) {
    // A second limit, in bytes, on top of the one in characters. Whole grapheme clusters are added
    // or left out, so the cut does not split a character.
    if (capped.size() + character.size() > maximumFolderBytes) break;
    capped.append(character);
  }
  // The start of the identifier keeps folders with equal texts apart. It is added after the cut,
  // so the limits do not shorten it.
  return capped + "-" + id.lowerString().substr(0, 8);
}

// Works in two passes. The first reads every current file to learn folder names, head counts and
// link targets, because a note may link to one that is written later. The second reads each file
// again and writes it. Returns the number of entries written, without folders and deleted entries.
int64_t JournalExport::exportJournal(const JournalEntryStore& store, const std::vector<JournalEntryFile>& files,
                                     const std::filesystem::path& folder,
                                     const std::map<MemoID, std::string>& memoPaths, const LinksInText& linksInText,
                                     const RewriteLinks& rewriteLinks, FileSystem& fileSystem) {
  std::vector<JournalEntryFile> current = store.currentFiles(files);
  if (current.empty()) return 0;
  fileSystem.createDirectories(folder / "Journal");
  // A fixed order makes the result independent of how the store lists its files; it also decides
  // which head names a conflicted folder.
  std::stable_sort(current.begin(), current.end(),
                   [](const JournalEntryFile& a, const JournalEntryFile& b) { return a.filename() < b.filename(); });

  std::vector<std::optional<Recorded>> recorded(current.size());
  std::map<Uuid, std::string> folderNames;
  std::map<Uuid, int> currentCount;
  for (size_t i = 0; i < current.size(); ++i) {
    // Counted before the deletion test, so a deleted head still makes the other heads of its entry
    // conflicted.
    ++currentCount[current[i].id()];
    const JournalEntry entry = store.read(current[i]);
    if (entry.deletedAt) continue;
    Recorded record;
    if (entry.document) {
      record.kind = entry.document->kind;
      record.chain = entry.document->folders;
    }
    // The first head in file name order gives the folder its name; later heads do not change it.
    if (record.kind == JournalDocument::Kind::folder && !folderNames.count(entry.id)) {
      folderNames.emplace(entry.id, folderDirectoryName(entry.text, entry.id));
    }
    recorded[i] = std::move(record);
  }

  auto relativeFolder = [&](const Recorded& record) {
    if (record.kind == JournalDocument::Kind::journal) return std::vector<std::string>{"Journal"};
    std::vector<std::string> out{"Pages"};
    for (const Uuid& id : record.chain) {
      const auto found = folderNames.find(id);
      // A folder that is deleted or not among the current files has no name here, so its
      // identifier stands in and the note still gets a place.
      out.push_back(found != folderNames.end() ? found->second : id.lowerString());
    }
    return out;
  };

  std::map<Uuid, std::vector<std::string>> targets;
  for (size_t i = 0; i < current.size(); ++i) {
    if (!recorded[i] || recorded[i]->kind == JournalDocument::Kind::folder) continue;
    // A conflicted entry is written once per head under longer names, so no single file could
    // serve as the target of a link.
    if (currentCount[current[i].id()] != 1) continue;
    std::vector<std::string> target = relativeFolder(*recorded[i]);
    target.push_back(current[i].id().lowerString() + ".md");
    targets.emplace(current[i].id(), std::move(target));
  }

  int64_t count = 0;
  for (const JournalEntryFile& file : current) {
    checkCancellation();
    const JournalEntry entry = store.read(file);
    if (entry.deletedAt) continue;
    Recorded record;
    if (entry.document) {
      record.kind = entry.document->kind;
      record.chain = entry.document->folders;
    }
    const std::string identifier = entry.id.lowerString();
    const bool conflicted = currentCount[entry.id] >= 2;
    // A lone head is written as "<id>.md"; with two or more, the digest in "<id>.<digest>.md"
    // keeps the heads from replacing each other.
    const std::string base = conflicted ? identifier + "." + file.digest() : identifier;
    const std::vector<std::string> relative = relativeFolder(record);
    std::filesystem::path directory = folder;
    for (const std::string& component : relative) directory /= component;

    if (record.kind == JournalDocument::Kind::folder) {
      // Gives a folder its directory even when no note lies in it. The first pass named every
      // folder that is not deleted, so at() finds this one.
      fileSystem.createDirectories(directory / folderNames.at(entry.id));
      continue;
    }
    fileSystem.createDirectories(directory);
    // The text file holds the entry's text as stored; the changes below go into the Markdown copy
    // only.
    fileSystem.writeAtomically(directory / (base + ".txt"), entry.text);

    std::string markdown = entry.text;
    // Each head of a conflicted entry writes its photos under its own name, so its references
    // must follow, whichever photos it has.
    const size_t extraCount = entry.extraPhotos ? entry.extraPhotos->size() : 0;
    if (conflicted && (entry.photo || extraCount > 0)) {
      for (size_t k = 1; k <= 1 + extraCount; ++k) {
        // Follows the photo file names written below: with two extra photos the suffixes are none,
        // "-2" and "-3".
        const std::string suffix = k == 1 ? std::string() : "-" + std::to_string(k);
        // The openings of Markdown link destinations, inline and in reference definitions.
        // Requiring one leaves a file name in running prose alone.
        for (std::string_view prefix : {"(", "(./", "]: ", "]: ./"}) {
          markdown = replaceAll(std::move(markdown), std::string(prefix) + identifier + suffix + ".jpg",
                                std::string(prefix) + base + suffix + ".jpg");
        }
      }
    }

    if (linksInText && rewriteLinks) {
      std::map<std::string, std::string> destinations;
      for (const JournalLinkedContent& content : linksInText(markdown)) {
        if (const Uuid* note = content.noteID()) {
          if (*note == entry.id) continue;
          if (const auto found = targets.find(*note); found != targets.end()) {
            // Keyed by the destination that the link text carries, with a path relative to this
            // entry's own directory as the value. A note without a target gets no key.
            destinations[JournalNoteLink::destination(*note)] = relativeLink(relative, found->second);
          }
        } else if (const MemoID* memo = content.memoID()) {
          if (const auto found = memoPaths.find(*memo); found != memoPaths.end()) {
            std::vector<std::string> target;
            for (std::string_view component : openPathComponents(found->second)) target.emplace_back(component);
            destinations[JournalMemoLink::destination(*memo)] = relativeLink(relative, target);
          }
        }
      }
      markdown = rewriteLinks(markdown, destinations);
    }

    // Runs after the links were rewritten, so the attachment links appended here do not pass
    // through the callback.
    if (entry.attachments) {
      const std::filesystem::path attachments = directory / (base + "-files");
      fileSystem.createDirectories(attachments);
      for (const JournalAttachment& attachment : *entry.attachments) {
        // Thrown out of the whole journal export, not just this entry; files written before it
        // stay in the folder.
        if (!isPlainPathComponent(attachment.filename)) throw JournalEntryError::invalidFilename();
        const std::string attachmentID = attachment.id.lowerString();
        // One directory per attachment, so two attachments with the same file name do not collide.
        fileSystem.createDirectories(attachments / attachmentID);
        fileSystem.writeAtomically(attachments / attachmentID / attachment.filename, attachment.data);
        // Backslashes go first; done later, this would double the ones added for the brackets. The
        // label of "a[1].txt" becomes "a\[1\].txt".
        std::string label = replaceAll(attachment.filename, "\\", "\\\\");
        label = replaceAll(std::move(label), "[", "\\[");
        label = replaceAll(std::move(label), "]", "\\]");
        markdown += "\n\n[" + label + "](" + base + "-files/" + attachmentID + "/" +
                    percentEncode(attachment.filename, kUnreservedCharacters) + ")";
      }
    }

    // Written only now that photo names, links and attachments have all been worked into the text.
    fileSystem.writeAtomically(directory / (base + ".md"), markdown);
    fileSystem.writeAtomically(directory / (base + ".json"), JournalEntry::encode(entry));
    if (entry.photo) fileSystem.writeAtomically(directory / (base + ".jpg"), *entry.photo);
    for (size_t k = 0; k < extraCount; ++k) {
      // Numbering starts at 2 because the main photo, without a suffix, counts as the first.
      fileSystem.writeAtomically(directory / (base + "-" + std::to_string(k + 2) + ".jpg"), (*entry.extraPhotos)[k]);
    }
    if (entry.handwriting) fileSystem.writeAtomically(directory / (base + ".drawing"), *entry.handwriting);
    if (entry.audio) fileSystem.writeAtomically(directory / (base + ".m4a"), entry.audio->data);
    ++count;
  }
  return count;
}

}  // namespace quorvane
