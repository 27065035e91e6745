// Assigning note paths to entries and entries to note paths.
#include "core/openjournal/open_journal_note_paths.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/common/unicode_scalars.h"
#include "core/common/unicode_text.h"
#include "core/openjournal/open_journal_document.h"
#include "core/openjournal/open_journal_names.h"
#include "core/vault/note_path.h"

namespace quorvane {

namespace {

std::map<Uuid, std::string> folderNamesOf(const std::vector<OpenJournalArchive::Head>& heads) {
  std::map<Uuid, std::string> names;
  for (const auto& [file, header] : heads) {
    if (header->deletedAt || !header->isFolder()) continue;
    if (names.count(header->id)) continue;
    names.emplace(header->id, openFolderName(header->nameText));
  }
  return names;
}

}  // namespace

std::map<Uuid, std::string> openFolderNames(const OpenJournalArchive& archive) {
  return folderNamesOf(archive.orderedHeads());
}

std::map<Uuid, std::string> pathsByID(const OpenJournalArchive& archive) { return pathsByID(archive.orderedHeads()); }

std::map<Uuid, std::string> openFolderNames(const std::vector<OpenJournalArchive::Head>& heads) {
  return folderNamesOf(heads);
}

namespace {

// Appends to `path` the path the head asks for; `identifier` is its entry's identifier in lower case.
void appendWantedPath(std::string& path, const ArchivedRevision& header, const std::string& identifier,
                      const std::map<Uuid, std::string>& folderNames) {
  const std::string_view prefix = std::string_view(identifier).substr(0, 8);
  std::optional<std::vector<std::string_view>> sourceComponents;
  if (header.sourcePath) sourceComponents = openPathComponents(*header.sourcePath);
  bool journal = false;
  if (sourceComponents && !sourceComponents->empty()) {
    path.append(sourceComponents->front());
    journal = sourceComponents->front() == "Journal";
  } else if (header.document && header.document->kind == JournalDocument::Kind::page) {
    path.append("Notes");
  } else {
    path.append("Journal");
    journal = true;
  }
  path += '/';
  if (header.document) {
    for (const Uuid& folder : header.document->folders) {
      const auto name = folderNames.find(folder);
      path.append(name != folderNames.end() ? name->second : folder.lowerString());
      path += '/';
    }
  }
  if (header.sourcePath) {
    const std::string& source = *header.sourcePath;
    path.append(source, source.rfind('/') + 1);
  } else {
    if (journal) {
      const std::optional<std::string> date = iso8601(header.createdAt);
      path.append(date ? std::string_view(*date).substr(0, 10) : std::string_view("0000-00-00"));
    } else {
      // The first non-empty line, or "Sans titre" when there is none.
      path.append(header.nameText.empty() ? std::string("Sans titre") : openName(header.nameText));
    }
    path.append("-").append(prefix).append(".md");
  }
}

}  // namespace

std::string openWantedPath(const ArchivedRevision& header, const std::map<Uuid, std::string>& folderNames) {
  std::string path;
  appendWantedPath(path, header, header.id.lowerString(), folderNames);
  return path;
}

std::map<Uuid, std::string> pathsByID(const std::vector<OpenJournalArchive::Head>& heads, std::set<Uuid>* contested) {
  const std::map<Uuid, std::string> folderNames = folderNamesOf(heads);
  // Imported entries first, so that they keep the paths they came from; then by file name.
  std::vector<std::pair<bool, OpenJournalArchive::Head>> order;
  for (const OpenJournalArchive::Head& head : OpenJournalArchive::selected(heads)) {
    order.emplace_back(!head.second->sourcePath, head);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return !a.first;
    return a.second.first->filename() < b.second.first->filename();
  });

  std::map<Uuid, std::string> out;
  // Every key a head tried, whether one took it and how many tried it. Hashed: ten thousand
  // paths sharing long prefixes made an ordered set's comparisons a good part of every pass.
  struct Key {
    bool taken = false;
    uint32_t tries = 0;
  };
  std::unordered_map<std::string, Key> keys;
  keys.reserve(order.size());
  // The key each entry took, for those that took it at their first try.
  std::vector<std::pair<Uuid, const Key*>> firstTries;
  // Reused from one head to the next: a pass works out every path, and building each from parts
  // of their own was most of the time it took.
  std::string path;
  std::string taking;
  const auto key = [&taking](const std::string& text) {
    taking.assign(text);
    // ASCII paths (every journal note) need neither composition nor Unicode case mapping.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      for (char& c : taking) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return;
    }
    taking = localeIndependentLowercase(nfc(text));
  };
  for (const auto& [unused, head] : order) {
    const ArchivedRevision& header = *head.second;
    const std::string identifier = header.id.lowerString();
    const std::string_view prefix = std::string_view(identifier).substr(0, 8);

    path.clear();
    appendWantedPath(path, header, identifier, folderNames);

    key(path);
    size_t tries = 1;
    Key* slot = &keys[taking];
    ++slot->tries;
    while (slot->taken) {
      const size_t slash = path.rfind('/');
      const size_t dot = path.rfind('.');
      if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        path.append("-").append(prefix);
      } else {
        path.insert(dot, "-" + std::string(prefix));
      }
      key(path);
      slot = &keys[taking];
      ++slot->tries;
      ++tries;
    }
    slot->taken = true;
    if (contested) {
      if (tries == 1) {
        firstTries.emplace_back(header.id, slot);
      } else {
        contested->insert(header.id);
      }
    }
    if (isNotePath(path)) out.emplace_hint(out.end(), header.id, path);
  }
  // Nodes of an unordered map stay where they are: the counts are final now.
  for (const auto& [id, slot] : firstTries) {
    if (slot->tries > 1) contested->insert(id);
  }
  return out;
}

std::map<std::string, Uuid> openLinkIDs(const std::map<std::string, std::string>& notes,
                                        const OpenJournalArchive& archive, const ChecksumProvider& checksum) {
  std::map<std::string, Uuid> out;
  for (const auto& [id, path] : pathsByID(archive)) out.insert_or_assign(path, id);
  for (const auto& [path, bytes] : notes) {
    try {
      const OpenJournalDocument document(bytes);
      if (std::optional<Uuid> id = document.id()) {
        out.insert_or_assign(path, *id);
      } else {
        out.insert_or_assign(path, openID(path, bytes, checksum));
      }
    } catch (const std::exception&) {
      // An unreadable note names no entry.
    }
  }
  return out;
}

}  // namespace quorvane
