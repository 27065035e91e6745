// Publishing an entry's assets: content-addressed files beside the notes, written once.
#include <string>

#include "core/common/unicode_text.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_asset_formats.h"
#include "core/openjournal/open_journal_names.h"

namespace quorvane {

namespace {

std::string escapedLinkText(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

OpenJournal::OpenJournal(const JournalEntryStore& store, FileSystem& fileSystem, ReadCache* cache,
                         MemoPathSource memoPaths)
    : files_(store, fileSystem), cache_(cache), memoPathSource_(std::move(memoPaths)) {}

// A source given at construction replaces the lookup through the store's files, and it alone makes
// use of the cache.
std::map<MemoID, std::string> OpenJournal::readMemoPaths(ReadCache& cache) const {
  return memoPathSource_ ? memoPathSource_(cache) : files_.openMemoPaths();
}

// Builds the folder, the cleaned base name, the digest of the bytes and the extension into one
// path, without touching the disk. Equal bytes under the same name and folder therefore give the
// same path, and changed bytes give a new one.
std::string OpenJournal::openAssetPath(std::string_view bytes, std::string_view name, std::string_view folder) const {
  std::string_view base = name;
  std::string_view extension;
  const size_t dot = name.rfind('.');
  // The split is at the last dot, so scan.tar.gz has the extension gz. A name whose only dot comes
  // first, such as .env, is all base and gets no extension.
  if (dot != std::string_view::npos && dot != 0) {
    base = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  std::string path = std::string(folder) + "/" + openName(base) + "-" + checksum().sha256(std::string_view(bytes));
  // The extension is cut to 16 graphemes rather than bytes, so a character is not split in the
  // middle. A name ending in a dot has an empty extension and gets no dot here.
  if (!extension.empty()) path += "." + openName(prefixOfGraphemes(extension, 16));
  return path;
}

// If the write throws, nothing is recorded in the state. An asset that already exists is still
// recorded, so the state also covers files written by an earlier pass.
std::string OpenJournal::publishAsset(std::string_view bytes, std::string_view name, std::string_view folder,
                                      const std::string& notePath, OpenJournalState& state) const {
  const std::string digest = checksum().sha256(std::string_view(bytes));
  const std::string path = openAssetPath(bytes, name, folder);
  const std::filesystem::path location = files_.openURL(path);
  // The name carries the digest: whatever is already there was written from the same bytes.
  if (!files_.fileSystem().exists(location)) files_.writeOpenData(bytes, location);
  state.assets[path] = digest;  // only once it is there: the state never names a missing file
  return relativeOpenLink(notePath, path);
}

// Publishes in a fixed order (photos, attachments, audio, drawing, metadata, canvas) and returns
// the Markdown lines in that order, so an unchanged entry gives the same lines again. An error
// part way through leaves the assets published before it on disk and in the state.
OpenJournal::PublishedAssets OpenJournal::publishOpenAssets(const JournalEntry& entry, const std::string& notePath,
                                                            const std::map<Uuid, std::string>& paths,
                                                            const std::map<MemoID, std::string>& memoPaths,
                                                            OpenJournalState& state) const {
  PublishedAssets out;
  // Pointers into the entry avoid copying the photo bytes; they stay valid because the entry is
  // not changed during the call.
  std::vector<const std::string*> photos;
  if (entry.photo) photos.push_back(&*entry.photo);
  if (entry.extraPhotos) {
    for (const std::string& photo : *entry.extraPhotos) photos.push_back(&photo);
  }
  const std::string identifier = entry.id.lowerString();
  for (size_t i = 0; i < photos.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    // Every photo is published under the same base name and only the digest tells them apart, so
    // two identical photos share one file.
    const std::string link = publishAsset(*photos[i], "photo.jpg", mediaFolder, notePath, state);
    // The names by which a body can refer to a photo: the first is the identifier plus .jpg, the
    // second the identifier plus -2.jpg. Each is registered with and without "./", so that both
    // spellings lead to the published link.
    const std::string name = identifier + (i == 0 ? std::string(".jpg") : "-" + number + ".jpg");
    out.photos[name] = link;
    out.photos["./" + name] = link;
    out.lines.push_back("![Photo " + number + "](" + link + ")");
  }
  if (entry.attachments) {
    for (const JournalAttachment& attachment : *entry.attachments) {
      const std::string link = publishAsset(attachment.data, attachment.filename, mediaFolder, notePath, state);
      out.lines.push_back("[" + escapedLinkText(attachment.filename) + "](" + link + ")");
    }
  }
  if (entry.audio) {
    out.lines.push_back("[Audio](" + publishAsset(entry.audio->data, "audio.m4a", mediaFolder, notePath, state) + ")");
    // The transcript is published only with audio, since the audio's duration is what closes the
    // last cue.
    if (entry.knowledge && entry.knowledge->transcript) {
      const std::string vtt = webVTT(*entry.knowledge->transcript, entry.audio->duration);
      out.lines.push_back("[Transcription](" + publishAsset(vtt, "audio.vtt", mediaFolder, notePath, state) + ")");
    }
  }
  if (entry.handwriting) {
    out.lines.push_back("[Dessin original](" +
                        publishAsset(*entry.handwriting, "dessin.drawing", mediaFolder, notePath, state) + ")");
    // The preview function may be unset, and may return nothing for a drawing it is given; the
    // link to the original stands in both cases.
    if (store().drawingPreview()) {
      if (std::optional<std::string> preview = store().drawingPreview()(*entry.handwriting)) {
        out.lines.push_back("![Dessin](" + publishAsset(*preview, "dessin.svg", mediaFolder, notePath, state) + ")");
      }
    }
  }
  if (entry.knowledge) {
    const JournalKnowledge& knowledge = *entry.knowledge;
    if (knowledge.pdfMarkup || knowledge.savedView) {
      const std::string extras = OpenJournalExtras{knowledge.pdfMarkup, knowledge.savedView}.encode();
      // The literal is split because a hex escape takes in every hex digit after it, and the "e"
      // of "es" would be read as part of the escape.
      out.lines.push_back("[M\xC3\xA9tadonn\xC3\xA9" "es Quorvane](" +
                          publishAsset(extras, "metadonnees.json", mediaFolder, notePath, state) + ")");
    }
    if (knowledge.board) {
      const std::string canvas = openCanvas(*knowledge.board, paths, memoPaths);
      out.lines.push_back("[Canevas](" + publishAsset(canvas, "canevas.canvas", canvasFolder, notePath, state) + ")");
    }
  }
  return out;
}

}  // namespace quorvane
