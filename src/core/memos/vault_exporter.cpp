/*
 * Writes memos as plain files into a freshly created folder. exportMemos creates the folder, sorts
 * the memos and hands them one at a time to exportOne, which copies the audio, writes the JSON and
 * returns a Row. A memo that fails becomes a Failure and the loop goes on. The index, the notice
 * and the report are built after the loop from the collected rows and failures, so a memo counts
 * as exported only when both its files were written. The names taken in each month folder are the
 * state that memos share, and they last for one run.
 */
#include "core/memos/vault_exporter.h"

#include <algorithm>
#include <cstdio>

#include "core/memos/csv.h"
#include "core/memos/export_naming.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/vault/audio_profile.h"

namespace quorvane {
namespace {

// The format must consume exactly two ints. The notice passes an hour and a minute: 9 and 5 give
// "09h05" in French and "09:05" in English.
std::string twoDigits(const char* format, int a, int b) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

std::string dateText(const ExportNaming::Components& c) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buffer;
}

// Puts the separator between parts only, so an empty list gives an empty string and a single part
// comes back unchanged.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

// The base class is initialised before the members, so the message is built from the text before
// std::move empties it into text_.
VaultExporter::FailureReason::FailureReason(Case value, std::string text)
    : Error(value == Case::audioMissing ? std::string("audioMissing") : "unreadable(" + text + ")"),
      case_(value),
      text_(std::move(text)) {}

VaultExporter::FailureReason VaultExporter::FailureReason::unreadable(std::string description) {
  return FailureReason(Case::unreadable, std::move(description));
}

// The text stays empty so that two audioMissing reasons compare equal, since the comparison covers
// the text too.
VaultExporter::FailureReason VaultExporter::FailureReason::audioMissing() { return FailureReason(Case::audioMissing, {}); }

// The clone gives the exporter a zone of its own; copies of the exporter share it read-only. The
// checksum provider is kept as a bare pointer, so like the file system it must outlive the
// exporter.
VaultExporter::VaultExporter(const ChecksumProvider& checksum, const icu::TimeZone& timeZone, FileSystem& fileSystem)
    : checksum_(&checksum), timeZone_(timeZone.clone()), fileSystem_(&fileSystem) {}

VaultExporter::Report VaultExporter::exportMemos(const std::vector<Memo>& memos, const std::filesystem::path& destination,
                                                 Date exportedAt, const Progress& progress,
                                                 const CancellationToken* cancellation) const {
  // Created even when there are no memos, and before the first progress call, so a failure here
  // leaves nothing reported.
  const std::filesystem::path folder = makeFolder(destination, exportedAt);
  const auto report = [&](int64_t completed, int64_t total) {
    // Calling an empty std::function would throw, and progress is optional.
    if (progress) progress(ProgressUpdate{completed, total});
  };

  // Oldest first; equal dates by identifier, so that uniqueness suffixes do not depend on the
  // order in which the store happened to list the memos.
  std::vector<const Memo*> order;
  // Holds pointers into the caller's vector instead of copies, so the progress callback must not
  // change that vector during the run.
  order.reserve(memos.size());
  for (const Memo& memo : memos) order.push_back(&memo);
  std::stable_sort(order.begin(), order.end(), [](const Memo* a, const Memo* b) {
    if (a->metadata.createdAt != b->metadata.createdAt) return a->metadata.createdAt < b->metadata.createdAt;
    return a->id().rawValue() < b->id().rawValue();
  });
  const auto total = static_cast<int64_t>(order.size());
  report(0, total);

  std::map<std::string, std::set<std::string>> taken;  // month path -> lower-cased names in it
  std::vector<Row> rows;
  std::vector<Failure> failures;
  for (size_t position = 0; position < order.size(); ++position) {
    // This check comes between memos, so a memo already started is not stopped by it.
    if (cancellation != nullptr && cancellation->isCancelled()) throw Cancelled();
    const Memo& memo = *order[position];
    try {
      rows.push_back(exportOne(memo, folder, taken));
    } catch (const Cancelled&) {
      // Rethrown ahead of the general handler, so that a cancellation ends the run instead of
      // being listed as one failed memo.
      throw;
    } catch (const FailureReason& reason) {
      // Kept as thrown; the general handler would turn an audioMissing into an unreadable.
      failures.push_back(Failure{memo.id(), reason});
    } catch (const std::exception& error) {
      failures.push_back(Failure{memo.id(), FailureReason::unreadable(error.what())});
    }
    // Failed memos count as completed too, so three memos report 0, 1, 2 and 3 of 3 whatever their
    // outcome.
    report(static_cast<int64_t>(position) + 1, total);
  }

  // Outside the try block: an error from here on leaves exportMemos as an exception, with the memo
  // files already in the folder.
  fileSystem_->createNewFile(folder / "index.csv", index(rows));
  fileSystem_->createNewFile(folder / "LISEZMOI.txt",
                             readme(exportedAt, static_cast<int64_t>(rows.size()), static_cast<int64_t>(failures.size())));

  Report result;
  result.folder = folder;
  result.exported = static_cast<int64_t>(rows.size());
  result.failures = std::move(failures);
  for (const Row& row : rows) {
    // Adds the size stated in the metadata; the copied file is not measured.
    result.audioBytes += row.metadata.audio.bytes;
    result.memoPaths.emplace(row.metadata.id, row.path);  // emplace keeps the first
  }
  return result;
}

std::filesystem::path VaultExporter::makeFolder(const std::filesystem::path& destination, Date exportedAt) const {
  const std::string name = ExportNaming::folderName(exportedAt, *timeZone_);
  std::filesystem::path candidate = destination / name;
  // The plain name is tried first, so numbering starts at 2. With "name" and "name (2)" present,
  // the loop stops at "name (3)".
  for (int n = 2; fileSystem_->exists(candidate); ++n) {
    candidate = destination / (name + " (" + std::to_string(n) + ")");
  }
  // Exclusive: a name that another process took since the check fails rather than being shared.
  fileSystem_->createDirectory(candidate);
  return candidate;
}

VaultExporter::Row VaultExporter::exportOne(const Memo& memo, const std::filesystem::path& folder,
                                            std::map<std::string, std::set<std::string>>& taken) const {
  // Comes first so that a memo without audio neither creates a month folder nor takes a name.
  if (!fileSystem_->exists(memo.audioURL)) throw FailureReason::audioMissing();

  // The month is that of the exporter's zone: a memo created at 23:30 UTC on 31 January falls in
  // February for a zone one hour ahead. The same string is the key into the taken names.
  const std::string monthPath = ExportNaming::monthPath(memo.metadata.createdAt, *timeZone_);
  const std::filesystem::path monthFolder = folder / monthPath;
  fileSystem_->createDirectories(monthFolder);

  // Recorded at once: the name stays taken even when a later step of this memo fails.
  const std::string name =
      ExportNaming::unique(ExportNaming::basename(memo.metadata.title, memo.metadata.createdAt, *timeZone_), taken[monthPath]);
  // Both files share one base name, which is what pairs them in the month folder.
  const std::string audioName = name + "." + clearExtension(memo.metadata.audio);
  const std::string jsonName = name + ".json";
  // The extension comes from the memo's own file name; only a single plain name may be joined.
  if (!isPlainPathComponent(audioName) || !isPlainPathComponent(jsonName)) {
    // An audio.file of "a.b/c" gives the extension "b/c", which would add a folder level. Thrown
    // before any file of this memo is written.
    throw FailureReason::unreadable("invalid export file name: " + audioName);
  }

  const std::filesystem::path audioCopy = monthFolder / audioName;
  fileSystem_->copyFileNew(memo.audioURL, audioCopy);
  // Only the copy is changed: its JSON must name the exported audio file, while the caller's memo
  // keeps its own file name.
  MemoMetadata exported = memo.metadata;
  exported.audio.file = audioName;
  try {
    fileSystem_->createNewFile(monthFolder / jsonName, MemoMetadataCoder::encode(exported));
  } catch (...) {
    // The copy was made by this memo (it never replaces), so removing it touches nothing else.
    try {
      fileSystem_->remove(audioCopy);
    } catch (const std::exception&) {
    }
    // Rethrows the JSON error. A failed removal is swallowed above so that it cannot take the
    // place of the real cause.
    throw;
  }
  // Joined with "/" rather than through std::filesystem, so the index and memoPaths do not get a
  // platform's own separator here.
  return Row{monthPath + "/" + audioName, std::move(exported)};
}

// Takes what follows the last dot, "m4a" for "x.m4a". Without a dot, or with nothing after it, the
// codec's profile decides, and an unknown codec falls back to the voice profile.
std::string VaultExporter::clearExtension(const AudioDescriptor& audio) {
  const size_t dot = audio.file.rfind('.');
  if (dot != std::string::npos && dot + 1 < audio.file.size()) return audio.file.substr(dot + 1);
  const auto profile = AudioProfile::fromCodec(audio.codec);
  return std::string(profile.value_or(AudioProfile::voice()).fileExtension());
}

std::string VaultExporter::index(const std::vector<Row>& rows) const {
  // The UTF-8 byte order mark lets spreadsheets recognise the encoding; without it accented text
  // may be misread.
  std::string text = "\xEF\xBB\xBF";
  text += CSV::line({"date", "durée", "titre", "tags", "note", "fichier", "identifiant"});
  for (const Row& row : rows) {
    const MemoMetadata& m = row.metadata;
    // The cells must stay in the order of the header line above. All tags share one cell, so "a"
    // and "b" become "a, b".
    text += CSV::line({ExportNaming::localDateText(m.createdAt, *timeZone_), ExportNaming::durationText(m.durationMs), m.title,
                       joined(m.tags, ", "), m.note, row.path, m.id.rawValue()});
  }
  return text;
}

std::string VaultExporter::readme(Date exportedAt, int64_t exported, int64_t failed) const {
  const ExportNaming::Components c = ExportNaming::components(exportedAt, *timeZone_);
  const std::string date = dateText(c);
  const std::string n = std::to_string(exported), f = std::to_string(failed);

  // The plural rules differ by language: French keeps the singular for 0 and 1, while the English
  // line below uses it for 1 alone.
  std::vector<std::string> lines = {
      "Export de votre coffre Quorvane",
      "(English version below)",
      "",
      "Exporté le " + date + " à " + twoDigits("%02dh%02d", c.hour, c.minute) + " : " + n + " souvenir" +
          (exported >= 2 ? "s" : "") + ".",
  };
  // The failure sentence directly follows the count, and no line is added when nothing failed. The
  // English half repeats the same two cases.
  if (failed == 1) lines.push_back("Un souvenir n'a pas pu être exporté ; Quorvane l'a signalé.");
  if (failed >= 2) lines.push_back(f + " souvenirs n'ont pas pu être exportés ; Quorvane en a donné la liste.");
  lines.insert(lines.end(), {
      "",
      "CE DOSSIER EST EN CLAIR",
      "Tout ce qu'il contient est lisible par quiconque y accède. Rangez-le en",
      "conséquence, et supprimez-le quand vous n'en avez plus besoin.",
      "",
      "Contenu",
      "",
      "AAAA/MM/          un dossier par mois d'enregistrement, à l'heure locale",
      "  … .m4a          l'enregistrement, lisible par tout lecteur audio",
      "  … .wav          idem, en qualité Archive (PCM 24 bits, sans compression)",
      "  … .json         ses métadonnées : titre, tags, note, repères, lieu",
      "index.csv         la liste des souvenirs, à ouvrir dans un tableur",
      "",
      "Les fichiers .json suivent le format de métadonnées d'Quorvane (§ 3 de sa",
      "spécification), en clair. « createdAt » est la date d'enregistrement en UTC,",
      "« durationMs » la durée en millisecondes, « markers » les repères posés",
      "pendant l'enregistrement, en millisecondes depuis le début, « location » le",
      "lieu en millionièmes de degré. « audio.sha256 » est l'empreinte SHA-256 du",
      "fichier audio voisin : elle permet de vérifier qu'il n'a pas été altéré.",
      "",
      "Ne sont pas exportés : la corbeille et les copies de conflit.",
      "",
      std::string(76, '-'),
      "",
      "Your Quorvane vault export",
      "",
      "Exported on " + date + " at " + twoDigits("%02d:%02d", c.hour, c.minute) + ": " + n + " memor" +
          (exported == 1 ? "y" : "ies") + ".",
  });
  if (failed == 1) lines.push_back("One memory could not be exported; Quorvane reported it.");
  if (failed >= 2) lines.push_back(f + " memories could not be exported; Quorvane listed them.");
  lines.insert(lines.end(), {
      "",
      "THIS FOLDER IS NOT ENCRYPTED",
      "Everything in it can be read by anyone who has access to it, including the",
      "memories you had encrypted in Quorvane. Store it accordingly, and delete it",
      "once you no longer need it.",
      "",
      "Contents",
      "",
      "YYYY/MM/          one folder per recording month, in local time",
      "  … .m4a          the recording, playable by any audio player",
      "  … .wav          same, in Archive quality (24-bit PCM, uncompressed)",
      "  … .json         its metadata: title, tags, note, markers, location",
      "index.csv         the list of memories, to open in a spreadsheet",
      "",
      "The column names of index.csv are in French: date, durée (duration),",
      "titre (title), tags, note, fichier (file), identifiant (identifier).",
      "",
      "The .json files follow Quorvane's metadata format (section 3 of its",
      "specification), unencrypted. \"createdAt\" is the recording date in UTC,",
      "\"durationMs\" the duration in milliseconds, \"markers\" the markers set",
      "while recording, in milliseconds from the start, \"location\" the place in",
      "millionths of a degree. \"audio.sha256\" is the SHA-256 hash of the audio",
      "file next to it: it lets you check that the file has not been altered.",
      "",
      "Not exported: the trash and conflict copies.",
  });
  return joined(lines, "\n") + "\n";
}

}  // namespace quorvane
