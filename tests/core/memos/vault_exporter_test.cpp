/*
 * Checks the export of memos into a readable folder: audio copies and JSON metadata by month, a
 * CSV index and a bilingual notice. The fixture puts audio files in a temporary vault and exports
 * into a second temporary directory with a fixed date and the Paris time zone, which makes names
 * and texts exactly predictable. A replaceable file system plants files or causes write errors
 * just before an operation. The tests then compare the file tree and contents with the report: a
 * failure of one memo is listed there, while a refused index or notice, a cancellation or a
 * missing destination throws.
 */
#include "core/memos/vault_exporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/memos/memo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;
using testing::kMemoA;
using testing::kMemoB;
using testing::kMemoC;
using testing::memoID;
using testing::readFile;
using testing::sampleMetadata;
using testing::TempDir;
using testing::writeFile;

// The notice of an export on 2 March 2026 at 10:05 in Paris with nothing exported and no failure.
const std::string kEmptyNotice = R"(Export de votre coffre Quorvane
(English version below)

Exporté le 2026-03-02 à 10h05 : 0 souvenir.

CE DOSSIER EST EN CLAIR
Tout ce qu'il contient est lisible par quiconque y accède. Rangez-le en
conséquence, et supprimez-le quand vous n'en avez plus besoin.

Contenu

AAAA/MM/          un dossier par mois d'enregistrement, à l'heure locale
  … .m4a          l'enregistrement, lisible par tout lecteur audio
  … .wav          idem, en qualité Archive (PCM 24 bits, sans compression)
  … .json         ses métadonnées : titre, tags, note, repères, lieu
index.csv         la liste des souvenirs, à ouvrir dans un tableur

Les fichiers .json suivent le format de métadonnées d'Quorvane (§ 3 de sa
spécification), en clair. « createdAt » est la date d'enregistrement en UTC,
« durationMs » la durée en millisecondes, « markers » les repères posés
pendant l'enregistrement, en millisecondes depuis le début, « location » le
lieu en millionièmes de degré. « audio.sha256 » est l'empreinte SHA-256 du
fichier audio voisin : elle permet de vérifier qu'il n'a pas été altéré.

Ne sont pas exportés : la corbeille et les copies de conflit.

----------------------------------------------------------------------------

Your Quorvane vault export

Exported on 2026-03-02 at 10:05: 0 memories.

THIS FOLDER IS NOT ENCRYPTED
Everything in it can be read by anyone who has access to it, including the
memories you had encrypted in Quorvane. Store it accordingly, and delete it
once you no longer need it.

Contents

YYYY/MM/          one folder per recording month, in local time
  … .m4a          the recording, playable by any audio player
  … .wav          same, in Archive quality (24-bit PCM, uncompressed)
  … .json         its metadata: title, tags, note, markers, location
index.csv         the list of memories, to open in a spreadsheet

The column names of index.csv are in French: date, durée (duration),
titre (title), tags, note, fichier (file), identifiant (identifier).

The .json files follow Quorvane's metadata format (section 3 of its
specification), unencrypted. "createdAt" is the recording date in UTC,
"durationMs" the duration in milliseconds, "markers" the markers set
while recording, in milliseconds from the start, "location" the place in
millionths of a degree. "audio.sha256" is the SHA-256 hash of the audio
file next to it: it lets you check that the file has not been altered.

Not exported: the trash and conflict copies.
)";

// ICU hands ownership of the new zone to the caller, hence the unique_ptr. An unknown name gives
// ICU's unknown zone, which behaves like GMT, and not null, so a misspelt id would show up only as
// wrong local times.
std::unique_ptr<icu::TimeZone> zone(const char* id) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString(id)));
}

// Cuts at each newline and keeps the rest as a last element. A text that ends in a newline
// therefore ends in an empty string: "a\nb\n" gives "a", "b" and "". Both sides of a comparison
// have to be split this way for the positions to agree.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Every path below `root`, relative, with "/" for folders.
std::set<std::string> tree(const stdfs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    // The trailing slash makes folders part of the comparison, so an empty month folder is not
    // overlooked or mistaken for a file.
    paths.insert(stdfs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  return paths;
}

// A file system that plants files before chosen operations, as another process would, or fails
// the writing of chosen file names.
class IntrudingFileSystem : public FileSystem {
 public:
  // Receives the destination of the copy, not its source. A hook left empty is skipped.
  std::function<void(const fs::path&)> beforeCopy;
  std::function<void(const fs::path&)> beforeCreate;
  std::set<std::string> failingNames;  // createNewFile of these fails with ENOSPC

  void copyFileNew(const fs::path& from, const fs::path& to) override {
    // The hook runs before the real copy, so a file it plants already exists when the copy tries
    // to create its target.
    if (beforeCopy) beforeCopy(to);
    FileSystem::copyFileNew(from, to);
  }
  void createNewFile(const fs::path& path, std::string_view bytes) override {
    // Planting comes first, then the simulated failure, then the real write. The failure is thrown
    // before the base class is called, so no partial file is created.
    if (beforeCreate) beforeCreate(path);
    if (failingNames.count(path.filename().string())) throw FileSystemError("write", path, ENOSPC);
    FileSystem::createNewFile(path, bytes);
  }
};

class VaultExporterTest : public ::testing::Test {
 protected:
  TempDir vault;
  TempDir destination;
  LinuxChecksum checksum;
  std::unique_ptr<icu::TimeZone> paris = zone("Europe/Paris");
  // 09:05:30 UTC is 10:05:30 in Paris in winter. The notice shows it as 10h05, without the
  // seconds.
  const Date exportedAt = dateFromUTC(2026, 3, 2, 9, 5, 30);

  // A memo whose audio file lies in the vault with `bytes` as content, its recorded size and
  // digest those of the bytes.
  Memo memo(std::string_view id, Date createdAt, std::string title, std::string bytes = "audio bytes") {
    MemoMetadata m = sampleMetadata(id, createdAt);
    m.title = std::move(title);
    m.audio.bytes = static_cast<int64_t>(bytes.size());
    m.audio.sha256 = checksum.sha256(std::string_view(bytes));
    return place(m, bytes);
  }

  // Stores the bytes in a folder named after the identifier, under whatever file name the metadata
  // gives. The JSON path is filled in but no such file is written, so these exports work from the
  // metadata held in the Memo.
  Memo place(const MemoMetadata& m, const std::string& bytes) {
    const stdfs::path folder = vault / m.id.rawValue();
    stdfs::create_directories(folder);
    writeFile(folder / m.audio.file, bytes);
    return Memo{m, folder / m.audio.file, folder / (m.id.rawValue() + ".json")};
  }

  // Exports into the fixture's one destination, so a second call in the same test gets a numbered
  // folder. Tests that need an unnumbered folder for each case use a directory of their own. A
  // null progress pointer drops the updates, and a null token means that the export cannot be
  // cancelled.
  VaultExporter::Report run(const std::vector<Memo>& memos, FileSystem& fs = localFileSystem(),
                            std::vector<VaultExporter::ProgressUpdate>* progress = nullptr,
                            const CancellationToken* token = nullptr) {
    const VaultExporter exporter(checksum, *paris, fs);
    return exporter.exportMemos(
        memos, destination.path(), exportedAt,
        [&](const VaultExporter::ProgressUpdate& update) {
          if (progress) progress->push_back(update);
        },
        token);
  }
};

// An empty list still gives a complete export: a header-only index, the notice with a count of 0,
// and a single progress update of 0 out of 0.
TEST_F(VaultExporterTest, NothingToExportWritesTheIndexHeaderAndTheNoticeOnly) {
  std::vector<VaultExporter::ProgressUpdate> progress;
  const VaultExporter::Report report = run({}, localFileSystem(), &progress);

  EXPECT_EQ(report.folder, destination / "Quorvane – export du 2026-03-02");
  EXPECT_EQ(tree(report.folder), (std::set<std::string>{"LISEZMOI.txt", "index.csv"}));
  // The index starts with a UTF-8 byte order mark and its lines end in CRLF. The literal is split
  // after the mark because the d and a of "date" are hex digits and would be taken into the last
  // escape.
  EXPECT_EQ(readFile(report.folder / "index.csv"),
            "\xEF\xBB\xBF" "date,durée,titre,tags,note,fichier,identifiant\r\n");
  EXPECT_EQ(readFile(report.folder / "LISEZMOI.txt"), kEmptyNotice);
  EXPECT_EQ(progress, (std::vector<VaultExporter::ProgressUpdate>{{0, 0}}));
  EXPECT_EQ(report.exported, 0);
  EXPECT_EQ(report.audioBytes, 0);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_TRUE(report.memoPaths.empty());
  EXPECT_EQ(report.journalExported, 0);
}

// Covers singular and plural in both languages, the failure line that appears only when something
// failed, and its separate wording for one failure. French keeps the singular for 0 where English
// takes the plural.
TEST_F(VaultExporterTest, NoticeCountsExportedMemosAndFailures) {
  struct Case {
    int exported;
    int failed;
    const char* french;
    const char* frenchFailures;  // nullptr: no such line
    const char* english;
    const char* englishFailures;
  } cases[] = {
      {1, 0, "Exporté le 2026-03-02 à 10h05 : 1 souvenir.", nullptr, "Exported on 2026-03-02 at 10:05: 1 memory.", nullptr},
      {2, 0, "Exporté le 2026-03-02 à 10h05 : 2 souvenirs.", nullptr, "Exported on 2026-03-02 at 10:05: 2 memories.", nullptr},
      {0, 1, "Exporté le 2026-03-02 à 10h05 : 0 souvenir.",
       "Un souvenir n'a pas pu être exporté ; Quorvane l'a signalé.", "Exported on 2026-03-02 at 10:05: 0 memories.",
       "One memory could not be exported; Quorvane reported it."},
      {1, 3, "Exporté le 2026-03-02 à 10h05 : 1 souvenir.",
       "3 souvenirs n'ont pas pu être exportés ; Quorvane en a donné la liste.",
       "Exported on 2026-03-02 at 10:05: 1 memory.", "3 memories could not be exported; Quorvane listed them."},
  };
  // Four identifiers are enough for the largest case, one exported memo and three failures.
  const std::string_view ids[] = {kMemoA, kMemoB, kMemoC, "01JNB0Z8K3QW5E7R9T2Y4V6P8Q"};
  for (const Case& c : cases) {
    TempDir into;
    std::vector<Memo> memos;
    size_t next = 0;
    // `next` runs on through both loops, so no identifier is used twice within a case.
    for (int i = 0; i < c.exported; ++i, ++next) memos.push_back(memo(ids[next], dateFromUTC(2026, 1, 1, 8, i), "ok"));
    for (int i = 0; i < c.failed; ++i, ++next) {
      Memo missing = memo(ids[next], dateFromUTC(2026, 1, 2, 8, i), "missing");
      // Removing the audio after the memo was built leaves valid metadata that points at nothing,
      // which makes this memo fail.
      stdfs::remove(missing.audioURL);
      memos.push_back(missing);
    }
    const VaultExporter exporter(checksum, *paris);
    const auto report = exporter.exportMemos(memos, into.path(), exportedAt);
    // Each memo ends up either exported or among the failures.
    EXPECT_EQ(report.exported + static_cast<int64_t>(report.failures.size()), static_cast<int64_t>(memos.size()));

    std::vector<std::string> expected = splitLines(kEmptyNotice);
    // Summary lines are the 4th and the 31st of the notice without failures.
    expected[30] = c.english;
    // The English half is edited first because it lies lower. Inserting the French failure line at
    // index 4 first would push the English summary from index 30 to 31, and the replacement would
    // hit the wrong line.
    if (c.englishFailures) expected.insert(expected.begin() + 31, c.englishFailures);
    expected[3] = c.french;
    if (c.frenchFailures) expected.insert(expected.begin() + 4, c.frenchFailures);
    EXPECT_EQ(splitLines(readFile(report.folder / "LISEZMOI.txt")), expected) << c.exported << "/" << c.failed;
  }
}

TEST_F(VaultExporterTest, NoticeTablesStartTheirDescriptionsAtTheSameColumn) {
  const auto report = run({});
  for (const std::string& line : splitLines(readFile(report.folder / "LISEZMOI.txt"))) {
    // rfind with position 0 tests for a prefix. The space after "index.csv" selects the table row,
    // where padding follows the name.
    const bool tableRow = line.rfind("AAAA/", 0) == 0 || line.rfind("YYYY/", 0) == 0 || line.rfind("  …", 0) == 0 ||
                          line.rfind("index.csv ", 0) == 0;
    if (!tableRow) continue;
    // Counted in characters: the ellipsis is three bytes.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
    // Descriptions start at index 18 after at least two spaces: "AAAA/MM/" is 8 characters long
    // and is followed by 10 spaces.
    EXPECT_EQ(text.charAt(16), u' ') << line;
    EXPECT_EQ(text.charAt(17), u' ') << line;
    EXPECT_NE(text.charAt(18), u' ') << line;
  }
}

TEST_F(VaultExporterTest, MemosAreCopiedWithTheirMetadataAndListedInTheIndex) {
  // The title mixes characters that a file name must not carry. The colon between digits becomes
  // "h", as in 14h30; the other colon, the slash and the question mark become "-". The index and
  // the JSON keep the title as written. The time 16:45 UTC is 17:45 in Paris.
  Memo first = memo(kMemoA, dateFromUTC(2026, 2, 27, 16, 45, 12), "Réunion: 14:30 / budget?", "first audio");
  // 83.5 seconds appear in the index as 0:01:24, rounded up to 84 seconds and not cut to 83.
  first.metadata.durationMs = 83'500;
  first.metadata.tags = {"travail", "budget"};
  first.metadata.note = "dit \"urgent\"";
  // The spaces around the title are trimmed in the file name but preserved in the index, where
  // they cause the field to be quoted.
  Memo second = memo(kMemoB, dateFromUTC(2026, 3, 1, 7, 0), " Idée ", std::string(300'000, 'x'));
  // The copy still ends in .m4a, because the extension of the stored file goes before the one the
  // codec would suggest.
  second.metadata.audio.codec = "pcm-s24le";
  second.metadata.tags = {"solo"};

  std::vector<VaultExporter::ProgressUpdate> progress;
  // Given newest first: the export orders by recording date itself.
  const auto report = run({second, first}, localFileSystem(), &progress);

  const std::string firstName = "2026-02-27 17h45 – Réunion- 14h30 - budget-";
  const std::string secondName = "2026-03-01 08h00 – Idée";
  EXPECT_EQ(tree(report.folder), (std::set<std::string>{
                                     "2026/", "2026/02/", "2026/03/",
                                     "2026/02/" + firstName + ".m4a", "2026/02/" + firstName + ".json",
                                     "2026/03/" + secondName + ".m4a", "2026/03/" + secondName + ".json",
                                     "index.csv", "LISEZMOI.txt"}));
  EXPECT_EQ(readFile(report.folder / "2026/02" / (firstName + ".m4a")), "first audio");
  EXPECT_EQ(readFile(report.folder / "2026/03" / (secondName + ".m4a")), std::string(300'000, 'x'));

  // The JSON is the vault's metadata with only the file name changed, and its digest still
  // matches the copy beside it.
  for (const auto& [source, name, month] : {std::tuple{first, firstName, "2026/02"}, std::tuple{second, secondName, "2026/03"}}) {
    // Decoding checks the meaning, and the comparison of bytes further down checks the layout as
    // well. The file name has to be changed in the JSON because the copy has a new name; the
    // digest needs no change, since the bytes are the same.
    const MemoMetadata written = MemoMetadataCoder::decode(readFile(report.folder / month / (name + ".json")));
    MemoMetadata expected = source.metadata;
    expected.audio.file = name + ".m4a";
    EXPECT_EQ(written, expected);
    EXPECT_EQ(checksum.sha256(report.folder / month / (name + ".m4a")), written.audio.sha256);
    EXPECT_EQ(readFile(report.folder / month / (name + ".json")), MemoMetadataCoder::encode(expected));
  }

  // Rows follow the recording date, not the order of the argument. A field is quoted when it holds
  // a comma, a quote or outer spaces, and inner quotes are doubled, so dit "urgent" becomes "dit
  // ""urgent""". The note of the second memo is empty and leaves two adjacent commas. Paths use
  // "/" and are relative to the export folder.
  EXPECT_EQ(readFile(report.folder / "index.csv"),
            "\xEF\xBB\xBF"
            "date,durée,titre,tags,note,fichier,identifiant\r\n"
            "2026-02-27 17:45,0:01:24,Réunion: 14:30 / budget?,\"travail, budget\",\"dit \"\"urgent\"\"\",2026/02/" + firstName +
                ".m4a," + std::string(kMemoA) + "\r\n"
            "2026-03-01 08:00,0:00:04,\" Idée \",solo,,2026/03/" + secondName + ".m4a," + std::string(kMemoB) + "\r\n");

  EXPECT_EQ(report.exported, 2);
  // "first audio" is 11 bytes long, and the second file has 300,000.
  EXPECT_EQ(report.audioBytes, 11 + 300'000);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.memoPaths, (std::map<MemoID, std::string>{{memoID(kMemoA), "2026/02/" + firstName + ".m4a"},
                                                             {memoID(kMemoB), "2026/03/" + secondName + ".m4a"}}));
  // One update comes before the first memo and one after each memo, so two memos give three
  // updates.
  EXPECT_EQ(progress, (std::vector<VaultExporter::ProgressUpdate>{{0, 2}, {1, 2}, {2, 2}}));
}

// The first folder has no number and the next one starts at 2. A folder that exists is left as it
// is and never reused.
TEST_F(VaultExporterTest, ExportsOnTheSameDayGetNumberedFolders) {
  const auto one = run({});
  const auto two = run({});
  const auto three = run({});
  EXPECT_EQ(one.folder.filename(), "Quorvane – export du 2026-03-02");
  EXPECT_EQ(two.folder.filename(), "Quorvane – export du 2026-03-02 (2)");
  EXPECT_EQ(three.folder.filename(), "Quorvane – export du 2026-03-02 (3)");
  // Each export wrote its own notice; none replaced another's.
  EXPECT_EQ(readFile(one.folder / "LISEZMOI.txt"), kEmptyNotice);
}

TEST_F(VaultExporterTest, RepeatedNamesInAMonthAreNumberedInProcessingOrder) {
  const Date minute = dateFromUTC(2026, 3, 2, 9, 0, 10);
  // Same minute, titles equal but for letter case; B and C on the same second, given out of order.
  const Memo c = memo(kMemoC, minute.adding(5), "NOTE", "c");
  const Memo b = memo(kMemoB, minute.adding(5), "note", "b");
  const Memo a = memo(kMemoA, minute, "Note", "a");
  const auto report = run({c, b, a});

  // Names that differ only in letter case count as repeated, since they would collide on a file
  // system that ignores case. Each file keeps its own spelling, which gives Note, note (2) and
  // NOTE (3).
  const std::string base = "2026/03/2026-03-02 10h00 – ";
  EXPECT_EQ(report.memoPaths.at(memoID(kMemoA)), base + "Note.m4a");
  EXPECT_EQ(report.memoPaths.at(memoID(kMemoB)), base + "note (2).m4a");
  EXPECT_EQ(report.memoPaths.at(memoID(kMemoC)), base + "NOTE (3).m4a");
  EXPECT_EQ(readFile(report.folder / (base + "note (2).m4a")), "b");
  // The JSON carries the same number as its audio file, so the two stay a pair.
  EXPECT_EQ(MemoMetadataCoder::decode(readFile(report.folder / (base + "note (2).json"))).id, memoID(kMemoB));
}

TEST_F(VaultExporterTest, MemosArePlacedInTheExportZone) {
  // 23:30 UTC on the last day of 2024 is 00:30 on 1 January in Paris (+1), 13:30 in Kiritimati
  // (+14) and still 15:30 on 31 December in Los Angeles (-8). Year folder, month folder, file name
  // and index row must all follow the zone.
  const Date newYearsEve = dateFromUTC(2024, 12, 31, 23, 30);
  const Memo m = memo(kMemoA, newYearsEve, "Bilan");
  struct Case {
    const char* zone;
    const char* path;
    const char* date;
  } cases[] = {
      {"Europe/Paris", "2025/01/2025-01-01 00h30 – Bilan.m4a", "2025-01-01 00:30"},
      {"Pacific/Kiritimati", "2025/01/2025-01-01 13h30 – Bilan.m4a", "2025-01-01 13:30"},
      {"America/Los_Angeles", "2024/12/2024-12-31 15h30 – Bilan.m4a", "2024-12-31 15:30"},
  };
  for (const Case& c : cases) {
    TempDir into;
    const VaultExporter exporter(checksum, *zone(c.zone));
    const auto report = exporter.exportMemos({m}, into.path(), newYearsEve);
    EXPECT_EQ(report.memoPaths.at(m.id()), c.path) << c.zone;
    EXPECT_TRUE(stdfs::exists(report.folder / c.path)) << c.zone;
    // The leading line break ties the date to the start of a row, so a match elsewhere in the
    // index does not count.
    EXPECT_NE(readFile(report.folder / "index.csv").find(std::string("\r\n") + c.date + ","), std::string::npos) << c.zone;
  }
}

// The extension is what follows the last dot, with its letter case kept: "archive.tar.flac" gives
// flac. With no dot, or nothing after it, the codec decides: pcm-s24le gives wav, and aac-lc or
// the unlisted opus gives m4a.
TEST_F(VaultExporterTest, AudioCopiesKeepTheStoredExtensionElseTakeTheCodecs) {
  struct Case {
    const char* file;
    const char* codec;
    const char* extension;
  } cases[] = {
      {"memo.m4a", "aac-lc", "m4a"},      {"memo.WAV", "aac-lc", "WAV"},   {"memo", "aac-lc", "m4a"},
      {"memo", "pcm-s24le", "wav"},       {"memo", "opus", "m4a"},         {"memo.", "pcm-s24le", "wav"},
      {"archive.tar.flac", "x", "flac"},
  };
  for (const Case& c : cases) {
    TempDir into;
    MemoMetadata m = sampleMetadata(kMemoA, dateFromUTC(2026, 3, 2, 9, 0));
    m.title = "t";
    m.audio.file = c.file;
    m.audio.codec = c.codec;
    const Memo placed = place(m, "bytes");
    const VaultExporter exporter(checksum, *paris);
    const auto report = exporter.exportMemos({placed}, into.path(), exportedAt);
    EXPECT_EQ(report.memoPaths.at(m.id), std::string("2026/03/2026-03-02 10h00 – t.") + c.extension) << c.file;
    // The cases share one identifier and so one vault folder; clearing it leaves each case with
    // only its own audio file.
    stdfs::remove_all(vault / m.id.rawValue());
  }
}

// The memo without audio is the older one and is handled first, so the test also shows that the
// export goes on after a failure. A failed memo counts as completed in the progress but not as
// exported, and it has no path in the report.
TEST_F(VaultExporterTest, AMissingAudioFileFailsThatMemoOnly) {
  const Memo kept = memo(kMemoA, dateFromUTC(2026, 3, 2, 8, 0), "kept");
  Memo missing = memo(kMemoB, dateFromUTC(2026, 3, 2, 7, 0), "missing");
  stdfs::remove(missing.audioURL);
  std::vector<VaultExporter::ProgressUpdate> progress;
  const auto report = run({kept, missing}, localFileSystem(), &progress);

  EXPECT_EQ(report.failures, (std::vector<VaultExporter::Failure>{{memoID(kMemoB), VaultExporter::FailureReason::audioMissing()}}));
  EXPECT_EQ(report.exported, 1);
  EXPECT_EQ(tree(report.folder / "2026/03"), (std::set<std::string>{"2026-03-02 09h00 – kept.m4a", "2026-03-02 09h00 – kept.json"}));
  EXPECT_EQ(report.memoPaths.count(memoID(kMemoB)), 0u);
  EXPECT_EQ(progress, (std::vector<VaultExporter::ProgressUpdate>{{0, 2}, {1, 2}, {2, 2}}));
}

// A link in place of the audio is refused, and the failure is "unreadable" rather than "missing",
// although the target exists and can be read.
TEST_F(VaultExporterTest, AnAudioFileThatIsALinkIsNotFollowedOutOfTheVault) {
  TempDir outside;
  writeFile(outside / "secret", "private");
  Memo linked = memo(kMemoA, dateFromUTC(2026, 3, 2, 8, 0), "linked");
  stdfs::remove(linked.audioURL);
  stdfs::create_symlink(outside / "secret", linked.audioURL);
  const auto report = run({linked});
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].reason.reasonCase(), VaultExporter::FailureReason::Case::unreadable);
  // The month folder has already been created by then and stays behind empty.
  EXPECT_EQ(tree(report.folder), (std::set<std::string>{"2026/", "2026/03/", "index.csv", "LISEZMOI.txt"}));
}

TEST_F(VaultExporterTest, AFailedMemoLeavesNoCopyBehindAndNeverTouchesWhatWasThere) {
  const Memo victim = memo(kMemoA, dateFromUTC(2026, 3, 2, 8, 0), "victim", "victim audio");
  // This memo is an hour younger, so it is handled after the one that fails and must come through
  // untouched.
  const Memo next = memo(kMemoB, dateFromUTC(2026, 3, 2, 9, 0), "next", "next audio");
  const std::string victimBase = "2026-03-02 09h00 – victim";
  struct Case {
    const char* label;
    std::function<void(IntrudingFileSystem&)> arrange;
    std::set<std::string> victimFiles;  // in the month folder afterwards
    std::string plantedName;            // a file planted by "another process", which must survive
  } cases[] = {
      {"the audio copy's target exists",
       [&](IntrudingFileSystem& fs) {
         // Filtering by name restricts the planted file to one memo; the other is copied as usual.
         fs.beforeCopy = [](const fs::path& to) {
           if (to.filename().string().find("victim") != std::string::npos) writeFile(to, "planted");
         };
       },
       {victimBase + ".m4a"}, victimBase + ".m4a"},
      {"the JSON's target exists",
       [&](IntrudingFileSystem& fs) {
         // The index and the notice are created through the same call, and the name filter leaves
         // them alone too.
         fs.beforeCreate = [](const fs::path& path) {
           if (path.filename().string().find("victim") != std::string::npos) writeFile(path, "planted");
         };
       },
       {victimBase + ".json"}, victimBase + ".json"},
      {"the JSON cannot be written",
       [&](IntrudingFileSystem& fs) { fs.failingNames = {victimBase + ".json"}; }, {}, ""},
  };
  for (const Case& c : cases) {
    TempDir into;
    IntrudingFileSystem fs;
    c.arrange(fs);
    const VaultExporter exporter(checksum, *paris, fs);
    // Passed youngest first; the export sorts by date, so the failing memo still comes first.
    const auto report = exporter.exportMemos({next, victim}, into.path(), exportedAt);

    ASSERT_EQ(report.failures.size(), 1u) << c.label;
    EXPECT_EQ(report.failures[0].id, memoID(kMemoA)) << c.label;
    // A target that already exists and a failed write share one reason, and the text carried with
    // it tells the user more.
    EXPECT_EQ(report.failures[0].reason.reasonCase(), VaultExporter::FailureReason::Case::unreadable) << c.label;
    EXPECT_FALSE(report.failures[0].reason.text().empty()) << c.label;

    std::set<std::string> expected = c.victimFiles;
    expected.insert({"2026-03-02 10h00 – next.m4a", "2026-03-02 10h00 – next.json"});
    // Comparing the whole folder shows two things at once: no half-finished pair is left, and
    // cleaning up did not delete the planted file under the same name.
    EXPECT_EQ(tree(report.folder / "2026/03"), expected) << c.label;
    if (!c.plantedName.empty()) {
      EXPECT_EQ(readFile(report.folder / "2026/03" / c.plantedName), "planted") << c.label;
    }
    // The index lists the memo that went through, and only it.
    const std::string index = readFile(report.folder / "index.csv");
    EXPECT_EQ(index.find("victim"), std::string::npos) << c.label;
    EXPECT_NE(index.find("next.m4a"), std::string::npos) << c.label;
    EXPECT_EQ(report.exported, 1) << c.label;
  }
}

// Unlike a memo's own files, these two belong to the export as a whole, so a refusal ends it with
// an exception instead of an entry in the report.
TEST_F(VaultExporterTest, IndexAndNoticeNeverReplaceAFileAndTheExportThenFails) {
  for (const std::string name : {"index.csv", "LISEZMOI.txt"}) {
    TempDir into;
    IntrudingFileSystem fs;
    fs.beforeCreate = [&](const fs::path& path) {
      // Plants the file just before the export creates its own, as a check made earlier would not
      // have seen it.
      if (path.filename() == name) writeFile(path, "planted");
    };
    const VaultExporter exporter(checksum, *paris, fs);
    const Memo m = memo(kMemoA, dateFromUTC(2026, 3, 2, 8, 0), "kept");
    try {
      exporter.exportMemos({m}, into.path(), exportedAt);
      ADD_FAILURE() << name << " was replaced silently";
    } catch (const FileSystemError& error) {
      EXPECT_TRUE(error.isAlreadyExisting()) << name;
    }
    const stdfs::path folder = into / "Quorvane – export du 2026-03-02";
    EXPECT_EQ(readFile(folder / name), "planted");
    // The memo's files stay.
    EXPECT_TRUE(stdfs::exists(folder / "2026/03/2026-03-02 09h00 – kept.m4a")) << name;
    // The index is written before the notice, so a refused index means that there is no notice
    // either.
    if (name == "index.csv") {
      EXPECT_FALSE(stdfs::exists(folder / "LISEZMOI.txt"));
    }
  }
}

// Cancelling is checked between memos. A memo that was finished stays complete, with both of its
// files.
TEST_F(VaultExporterTest, CancellationStopsBeforeTheNextMemoWithoutIndexOrNotice) {
  const Memo a = memo(kMemoA, dateFromUTC(2026, 3, 2, 8, 0), "a");
  const Memo b = memo(kMemoB, dateFromUTC(2026, 3, 2, 9, 0), "b");
  {
    CancellationToken token;
    const VaultExporter exporter(checksum, *paris);
    std::vector<VaultExporter::ProgressUpdate> seen;
    EXPECT_THROW(exporter.exportMemos({a, b}, destination.path(), exportedAt,
                                      [&](const VaultExporter::ProgressUpdate& update) {
                                        seen.push_back(update);
                                        // Cancels from within the callback, right after the first
                                        // memo is reported, so the second one is never started and
                                        // the update 2 of 2 never comes.
                                        if (update.completed == 1) token.cancel();
                                      },
                                      &token),
                 VaultExporter::Cancelled);
    EXPECT_EQ(seen, (std::vector<VaultExporter::ProgressUpdate>{{0, 2}, {1, 2}}));
    EXPECT_EQ(tree(destination / "Quorvane – export du 2026-03-02"),
              (std::set<std::string>{"2026/", "2026/03/", "2026/03/2026-03-02 09h00 – a.m4a", "2026/03/2026-03-02 09h00 – a.json"}));
  }
  {
    CancellationToken token;
    // With the token cancelled beforehand, the export folder is still created but stays empty. It
    // is numbered 2 because the block above used the same destination and day.
    token.cancel();
    EXPECT_THROW(run({a}, localFileSystem(), nullptr, &token), VaultExporter::Cancelled);
    EXPECT_TRUE(tree(destination / "Quorvane – export du 2026-03-02 (2)").empty());
  }
}

// Only the export folder is created by the exporter, not its parent, so a wrong destination does
// not come into being by accident.
TEST_F(VaultExporterTest, AMissingDestinationFailsBeforeAnythingIsWritten) {
  const VaultExporter exporter(checksum, *paris);
  const Memo m = memo(kMemoA, dateFromUTC(2026, 3, 2, 8, 0), "a");
  EXPECT_THROW(exporter.exportMemos({m}, destination / "missing", exportedAt), FileSystemError);
  EXPECT_FALSE(stdfs::exists(destination / "missing"));
}

TEST_F(VaultExporterTest, TheExportFolderIsOwnerOnly) {
  const auto report = run({});
  struct stat st;
  // ASSERT, because `st` holds no usable value when stat fails.
  ASSERT_EQ(::stat(report.folder.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: all rights for the owner, none
  // for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(VaultExporterTest, HostileTitlesStayInsideTheirMonthFolder) {
  // Slashes become "-", the leading ".." is dropped and the invisible format character U+0600
  // disappears. The dots that remain between dashes are plain text, since no separator is left to
  // make them a path step.
  const Memo m = memo(kMemoA, dateFromUTC(2026, 3, 2, 8, 0), "../../../outside/x\u0600/");
  const auto report = run({m});
  EXPECT_EQ(report.memoPaths.at(m.id()), "2026/03/2026-03-02 09h00 – -..-..-outside-x-.m4a");
  // The one extra entry is the export folder itself, so nothing was written beside it.
  EXPECT_EQ(tree(destination.path()).size(), tree(report.folder).size() + 1);
}

// Two memos with the same identifier are both exported, but the report can hold only one path for
// it. The first in date order keeps it, even though it is passed last here.
TEST_F(VaultExporterTest, TheFirstMemoHoldsARepeatedIdentifiersPath) {
  const Memo first = memo(kMemoA, dateFromUTC(2026, 3, 2, 8, 0), "first", "one");
  MemoMetadata again = first.metadata;
  again.createdAt = dateFromUTC(2026, 4, 1, 8, 0);
  again.audio.file = "other.m4a";
  const Memo second = place(again, "two");
  const auto report = run({second, first});
  EXPECT_EQ(report.exported, 2);
  EXPECT_EQ(report.memoPaths, (std::map<MemoID, std::string>{{memoID(kMemoA), "2026/03/2026-03-02 09h00 – first.m4a"}}));
  // "one" and "two" are both 3 bytes long, so the size taken over from the first memo also fits
  // the second, and the total is 6.
  EXPECT_EQ(report.audioBytes, 2 * first.metadata.audio.bytes);
}

}  // namespace
}  // namespace quorvane
