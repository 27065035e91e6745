// Turning an imported note's location and links back into the journal's own terms: the folder
// chain its directories stand for, and the note, memo and photo links the refresh had made
// relative.
#include <set>

#include "core/common/url.h"
#include "core/journal/journal_links.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_names.h"
#include "markdown/markdown.h"

namespace quorvane {

namespace {

// Counted in bytes, since it is compared with the size of a directory name. A name of exactly 200
// bytes still becomes the folder's text whole; a longer one goes through openName first.
constexpr size_t kLongestFolderText = 200;

// The vault-relative file a relative link destination names from the note at `base`: no scheme,
// host, query or fragment, not absolute, and never above the vault root.
std::optional<std::string> linkTarget(std::string_view destination, std::string_view base) {
  if (destination.empty() || destination.front() == '/') return std::nullopt;
  // Tested before decoding, so that an encoded "%3F" or "%23" stays part of a file name instead of
  // ending the path.
  if (destination.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const size_t firstSlash = destination.find('/');
  // A colon marks a scheme only before the first slash: "mailto:x" is refused, while "a/b:c.md" is
  // still a relative path.
  if (destination.substr(0, firstSlash).find(':') != std::string_view::npos) return std::nullopt;
  const std::optional<std::string> decoded = percentDecode(destination);
  if (!decoded) return std::nullopt;
  std::vector<std::string> components;
  for (std::string_view component : openPathComponents(base)) components.emplace_back(component);
  if (components.empty()) return std::nullopt;
  // The base names a file, so its last component goes and its directory remains.
  components.pop_back();
  // Split after decoding, so "%2F" separates components and "%2E%2E" climbs like "..".
  for (std::string_view component : openPathComponents(*decoded)) {
    if (component == ".") continue;
    if (component == "..") {
      if (components.empty()) return std::nullopt;
      components.pop_back();
      continue;
    }
    components.emplace_back(component);
  }
  // The link led to the vault root itself, as ".." does from "Notes/a.md", which names no file.
  if (components.empty()) return std::nullopt;
  std::string out;
  for (const std::string& component : components) {
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

// A note moved since it was published may still hold links written relative to its old place, so
// both places are tried, the present one first. The same target can appear twice.
std::vector<std::string> candidateTargets(std::string_view destination, std::string_view path,
                                          const std::optional<std::string>& publishedPath) {
  std::vector<std::string> out;
  if (std::optional<std::string> target = linkTarget(destination, path)) out.push_back(*target);
  if (publishedPath) {
    if (std::optional<std::string> target = linkTarget(destination, *publishedPath)) out.push_back(*target);
  }
  return out;
}

// A dot in a directory is no extension: "Notes/v1.2/plan" comes back as it is.
std::string withoutExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(path);
  return std::string(path.substr(0, dot));
}

}  // namespace

// Walks the directories between the root and the file name, matching each to a folder entry under
// the chain found so far. A missing folder is written to the store, so the call can leave new
// entries behind even if the import then fails.
JournalDocument OpenJournal::openLocation(std::string_view path, OpenJournalArchive& archive) const {
  const std::vector<std::string_view> components = openPathComponents(path);
  JournalDocument document;
  // Only a note directly under "Journal" is a journal entry; "Journal/Trip/a.md" becomes a page in
  // the folder "Trip".
  if (components.size() == 2 && components[0] == "Journal") return document;
  document.kind = JournalDocument::Kind::page;
  for (size_t i = 1; i + 1 < components.size(); ++i) {
    const std::string_view directory = components[i];
    std::optional<Uuid> found;
    // Only folder revisions can match: looking through them (in head order) rather than all heads
    // keeps an import of many notes from costing the square of their number.
    for (const auto& [relativePath, file] : archive.folderRevisions) {
      if (!archive.isHead(file)) continue;
      const ArchivedRevision& header = archive.revisions.at(file);
      if (header.deletedAt || !header.isFolder()) continue;
      // The parents must match too, so "2024" under "Work" is never taken for "2024" under "Home".
      if (header.document->folders != document.folders) continue;
      // A folder's record holds its whole text.
      if (header.nameText == directory || openFolderName(header.nameText) == directory) {
        found = header.id;
        break;
      }
    }
    if (!found) {
      std::string text = directory.size() > kLongestFolderText ? openName(directory) : std::string(directory);
      JournalEntry folder(Uuid::random(), Date::now(), std::move(text),
                          {.document = JournalDocument{JournalDocument::Kind::folder, document.folders, std::nullopt}});
      const JournalEntryFile written = store().write(folder);
      // Added at once, so that the archive this pass goes on using knows the folder.
      archive.insert(store(), written);
      found = folder.id;
    }
    document.folders.push_back(*found);
  }
  return document;
}

std::string OpenJournal::restoreOpenLinks(std::string_view text, std::string_view path,
                                          const std::optional<std::string>& publishedPath,
                                          const std::map<std::string, Uuid>& links,
                                          const std::optional<JournalEntry>& original,
                                          const MemosByPath& memosOfPass) const {
  const MarkdownPresentation presentation(text);

  std::map<std::string, std::string> destinations;
  if (!presentation.links.empty()) {
    // Declared outside the branch that fills it because memosByPath may point to it throughout the
    // loop below.
    std::map<std::string, MemoID> scanned;
    const std::map<std::string, MemoID>* memosByPath = memosOfPass.get();
    if (!memosByPath) {
      for (const auto& [id, audio] : files_.openMemoPaths()) scanned.insert_or_assign(audio, id);
      memosByPath = &scanned;
    }
    for (const MarkdownPresentation::Link& link : presentation.links) {
      const std::vector<std::string> candidates = candidateTargets(link.url, path, publishedPath);
      std::optional<std::string> replacement;
      // Notes are looked up for every candidate before memos are, so a note at the old place wins
      // over a memo at the present one.
      for (const std::string& candidate : candidates) {
        if (const auto found = links.find(candidate); found != links.end()) {
          replacement = JournalNoteLink::destination(found->second);
          break;
        }
      }
      if (!replacement) {
        for (const std::string& candidate : candidates) {
          if (const auto found = memosByPath->find(candidate); found != memosByPath->end()) {
            replacement = JournalMemoLink::destination(found->second);
            break;
          }
        }
      }
      // Keyed by the destination as written; a link that resolves to nothing known gets no key and
      // is left alone.
      if (replacement) destinations[link.url] = *replacement;
    }
  }

  std::map<std::string, std::string> names;
  if (original) {
    std::vector<const std::string*> photos;
    if (original->photo) photos.push_back(&*original->photo);
    if (original->extraPhotos) {
      for (const std::string& photo : *original->extraPhotos) photos.push_back(&photo);
    }
    const std::string identifier = original->id.lowerString();
    // The position decides the name: the first photo is the identifier with ".jpg", the next
    // "-2.jpg", then "-3.jpg". Without a main photo, the first extra one takes the plain name.
    for (size_t i = 0; i < photos.size(); ++i) {
      const std::string asset = openAssetPath(*photos[i], "photo.jpg", mediaFolder);
      const std::string name = identifier + (i == 0 ? std::string(".jpg") : "-" + std::to_string(i + 1) + ".jpg");
      for (const MarkdownPresentation::Image& image : presentation.images) {
        const std::vector<std::string> candidates = candidateTargets(image.url, path, publishedPath);
        if (std::find(candidates.begin(), candidates.end(), asset) != candidates.end()) names[image.url] = name;
      }
    }
  }

  // Wiki links first: re-rendering a text whose links changed escapes "[[" as "\[\[", after
  // which no wiki link would be found.
  std::string out = JournalMarkdown::rewritingWikiLinks(text, [&links](const std::string& target) -> std::optional<std::string> {
    // Gathers identifiers rather than paths, so an entry listed under two paths still counts once.
    // "Notes/Work/Plan.md" answers to its full path, to that path without the extension, and to
    // "Plan".
    std::set<Uuid> found;
    for (const auto& [candidate, id] : links) {
      const std::string stripped = withoutExtension(candidate);
      const size_t slash = stripped.rfind('/');
      const std::string last = slash == std::string::npos ? stripped : stripped.substr(slash + 1);
      if (stripped == target || candidate == target || last == target) found.insert(id);
    }
    // No match, or several entries sharing the name, leaves the wiki link as it was rather than
    // choosing one.
    if (found.size() != 1) return std::nullopt;
    return JournalNoteLink::destination(*found.begin());
  });
  out = JournalMarkdown::rewritingImages(out, names, {});
  out = JournalMarkdown::rewritingLinks(out, destinations);
  return out;
}

}  // namespace quorvane
