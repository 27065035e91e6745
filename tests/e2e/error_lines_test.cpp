// What a person reads when a request fails: one French line on standard error, whatever failed
// (a full disk, a read-only file system, a name too long, a damaged file, memory) and whatever
// bytes the values involved held.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "bridge/linux_checksum.h"
#include "core/common/json.h"
#include "core/common/utf8.h"
#include "support/memory_limit.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runBridge;
using testing::TempDir;

// `pattern` with "*" standing for any run of bytes (a date, a random identifier).
bool matches(std::string_view text, std::string_view pattern) {
  // A used-up pattern accepts only used-up text, so a match must cover the whole line:
  // matches("ab", "a") is false.
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // The bound includes text.size(), so a star may stand for nothing or for all that is left.
    // With "ab" against "a*", the star gets "b": skip 0 leaves "b" for an empty pattern and fails,
    // skip 1 leaves "" and succeeds. A second star in the pattern is tried afresh for each skip of
    // the first.
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(text.substr(skip), pattern.substr(1))) return true;
    }
    return false;
  }
  // The comparison goes byte by byte, so accents, guillemets and the curly apostrophe in a pattern
  // must be encoded exactly as in the output.
  return !text.empty() && text.front() == pattern.front() && matches(text.substr(1), pattern.substr(1));
}

// Exit status 1, nothing on standard output, and on standard error exactly one line of printable
// UTF-8 ending in one line feed, which reads as `pattern`.
void expectOneLine(const ProcessResult& result, const std::string& pattern, const std::string& label) {
  EXPECT_EQ(result.status, 1) << label;
  EXPECT_EQ(result.out, "") << label;
  // This one is an ASSERT because back() and size() - 1 below need at least one byte. It leaves
  // only this helper: a test that loops over cases goes on to the next.
  ASSERT_FALSE(result.err.empty()) << label;
  EXPECT_EQ(result.err.back(), '\n') << label;
  // Together with the check on the last byte, this proves that no line feed stands inside the
  // message itself.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << label << ": " << result.err;
  const std::string line = result.err.substr(0, result.err.size() - 1);
  EXPECT_TRUE(isValidUTF8(line)) << label;
  // The cast matters where char is signed: the bytes of "é" would be negative, hence below 0x20,
  // and every accented line would fail. C1 controls and U+2028 are encoded with bytes from 0x80
  // up, so they pass here and it is the pattern that tells whether they were escaped.
  EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      << label << ": " << line;
  EXPECT_TRUE(matches(line, pattern)) << label << "\n  got:      " << line << "\n  expected: " << pattern;
}

// A small tmpfs of the test's own, so that a full disk or a read-only file system can be had on
// demand. Only root may mount: a refusal makes the test skip.
class ScratchFileSystem {
 public:
  explicit ScratchFileSystem(fs::path where) : where_(std::move(where)) {
    // The mount point has to exist before mount() is called.
    fs::create_directories(where_);
    // A refusal is only recorded, not reported, so the test must ask mounted() before relying on
    // the small size.
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
  }
  ~ScratchFileSystem() {
    // MNT_DETACH takes the mount out of the tree even if something still uses it. Declare this
    // object after the TempDir that holds its folder: destructors run in reverse, so the mount
    // goes first.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same place a second time.
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  // MS_REMOUNT changes the flags of the existing mount and keeps its content. The kernel refuses
  // it while a file there is open for writing, so every writer must have closed its file, as
  // fill() does.
  bool makeReadOnly() { return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  // Writes until the system refuses: nothing more fits.
  void fill() {
    const std::string block(4096, 'x');
    FILE* file = std::fopen((where_ / "remplissage").c_str(), "wb");
    // A gtest ASSERT returns without a value, which is why fill() is void; a failure here ends
    // fill() and not the calling test.
    ASSERT_NE(file, nullptr);
    // Flushing after each block sends it to the kernel at once. Otherwise the refusal could stay
    // hidden in the stdio buffer while the loop went on.
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
    }
    // The file is closed but kept, since its blocks are what holds the disk full.
    std::fclose(file);
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// A folder made read-only in place by a read-only bind mount over itself; chmod would not stop
// root.
class ReadOnlyBind {
 public:
  explicit ReadOnlyBind(fs::path folder) : folder_(std::move(folder)) {
    // The kernel ignores MS_RDONLY when a bind mount is first made, so it takes two calls: bind
    // the folder over itself, then remount that bind read-only.
    mounted_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount2(folder_.c_str(), MNT_DETACH);
      // The bind has just been undone, so mounted() is true only when the folder really is
      // read-only, and the destructor has nothing left to unmount.
      mounted_ = false;
    }
  }
  ~ReadOnlyBind() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// Creates an item through the bridge and returns its id, or "" after a recorded failure. The text
// is pasted into the JSON as it stands, so it must hold nothing that needs escaping.
std::string created(const fs::path& vault, const std::string& text) {
  const ProcessResult result = runBridge(vault.string(), R"({"action":"create","text":")" + text + "\"}");
  // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT; the next
  // line therefore checks the status again before parsing.
  EXPECT_EQ(result.status, 0) << result.err;
  return result.status == 0 ? json::parse(result.out)["item"]["id"].get<std::string>() : "";
}

// Both paths are pasted unescaped. Callers use this to put JSON escapes in a folder name: the C++
// text "a\\nb" arrives as a backslash and an n, which the JSON parser turns into a real line feed.
std::string folderSync(const fs::path& folder, const fs::path& storage) {
  return R"({"action":"x","network":{"action":"folder-sync","folder":")" + folder.string() + R"(","storage":")" +
         storage.string() + "\"}}";
}

const std::string kNoSpace = "plus d’espace libre sur le disque.";
const std::string kReadOnly = "système de fichiers en lecture seule.";

TEST(ErrorLines, AFullDiskAndAReadOnlyFileSystemAreSaidWithThePath) {
  TempDir dir;
  ScratchFileSystem disk(dir / "disque");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused here";
  const fs::path vault = dir / "disque" / "Coffre";
  // The vault must be made while the disk still has room; the later requests then fail on their
  // own write and not on setting up the vault.
  created(vault, "premier");
  const fs::path recording = dir / "prise.m4a";
  // 300 KiB against a disk of 256 KiB, and stored outside that disk so that the recording itself
  // can be written.
  testing::writeFile(recording, std::string(300 * 1024, 'a'));

  // Larger than the whole disk: the copy into the vault runs out of room.
  expectOneLine(runBridge(vault.string(), R"({"action":"ingest","path":")" + recording.string() + R"(","durationMs":5})"),
                "Impossible de copier « " + recording.string() + " » : " + kNoSpace, "ingest on a full disk");
  // On a tmpfs a new folder takes no data block, so folders can still be made once it is full.
  // That is why the two lines below complain of writing a file inside a folder, and not of
  // creating the folder.
  disk.fill();
  expectOneLine(runBridge(vault.string(), R"({"action":"create","text":"second"})"),
                "Impossible d’écrire « " + vault.string() + "/entries/journal/*/.* » : " + kNoSpace, "create on a full disk");
  expectOneLine(runBridge((dir / "disque" / "Neuf").string(), R"({"action":"list"})"),
                "Impossible d’écrire « " + (dir / "disque" / "Neuf" / ".quorvane").string() + "/.* » : " + kNoSpace,
                "a new vault on a full disk");

  // Must come after the full-disk cases. From here on, making the folder is already refused, so
  // the expected lines change from writing a file to creating a folder.
  ASSERT_TRUE(disk.makeReadOnly());
  expectOneLine(runBridge(vault.string(), R"({"action":"create","text":"second"})"),
                "Impossible de créer le dossier « " + vault.string() + "/entries/journal/* » : " + kReadOnly,
                "create on a read-only file system");
  // A new name, because the earlier request got as far as making the folder "Neuf".
  expectOneLine(runBridge((dir / "disque" / "Neuf2").string(), R"({"action":"list"})"),
                "Impossible de créer le dossier « " + (dir / "disque" / "Neuf2").string() + " » : " + kReadOnly,
                "a new vault on a read-only file system");
  // The storage folder lies outside the read-only disk, so the shared folder is the one that is
  // refused.
  expectOneLine(runBridge(vault.string(), folderSync(dir / "disque" / "Partage", dir / "état")),
                "Impossible de créer le dossier « " + (dir / "disque" / "Partage").string() + " » : " + kReadOnly,
                "a shared folder on a read-only file system");
}

TEST(ErrorLines, AFailedMarkdownRefreshReadsTheSameInsideTheReply) {
  TempDir dir;
  const fs::path vault = dir / "Coffre";
  // The first item has to come before the bind mount, which needs the "Journal" folder to exist.
  created(vault, "premier");
  ReadOnlyBind journal(vault / "Journal");
  if (!journal.mounted()) GTEST_SKIP() << "a read-only bind mount is refused here";

  const std::string refusal = "Impossible de créer « " + (vault / "Journal").string() + "/.* » : " + kReadOnly;
  ProcessResult result = runBridge(vault.string(), R"({"action":"create","text":"second"})");
  // Only "Journal" is read-only, so the item itself is saved and the request succeeds. The refusal
  // travels in the reply's message, which is why expectOneLine, made for status 1, does not fit
  // here.
  ASSERT_EQ(result.status, 0) << result.err;
  std::string message = json::parse(result.out)["message"].get<std::string>();
  EXPECT_TRUE(matches(message, "Modification enregistrée. La mise à jour des fichiers Markdown a échoué : " + refusal))
      << message;

  result = runBridge(vault.string(), R"({"action":"refresh"})");
  ASSERT_EQ(result.status, 0) << result.err;
  message = json::parse(result.out)["message"].get<std::string>();
  EXPECT_TRUE(matches(message, "Fichiers Markdown : " + refusal)) << message;
}

TEST(ErrorLines, NamesTooLongAndPathsThroughAFileAreSaidWithThePath) {
  TempDir dir;
  testing::writeFile(dir / "fichier", "x");
  // One byte more than the 255 that Linux allows in a file name.
  const std::string longName(256, 'n');
  std::string accented;
  // Each "é" takes two bytes in UTF-8, so 128 letters make 256 bytes: the limit counts bytes, not
  // letters.
  for (int i = 0; i < 128; ++i) accented += "é";
  const fs::path vault = dir / "Coffre";
  created(vault, "premier");

  // The first, second and fourth cases fail on the vault's own folder; the others use the working
  // vault made above and fail on a path named in the request. In the export lines the star stands
  // for the end of the folder name that the bridge makes up.
  const struct {
    std::string label, vault, request, line;
  } cases[] = {
      {"a vault name of 256 bytes", (dir / longName).string(), R"({"action":"list"})",
       "Impossible de créer le dossier « " + (dir / longName).string() + " » : nom trop long."},
      {"a vault name of 128 accented letters", (dir / accented).string(), R"({"action":"list"})",
       "Impossible de créer le dossier « " + (dir / accented).string() + " » : nom trop long."},
      {"a shared folder whose name is too long", vault.string(), folderSync(dir / longName, dir / "état"),
       "Impossible de créer le dossier « " + (dir / longName).string() + " » : nom trop long."},
      {"a vault below a file", (dir / "fichier" / "Coffre").string(), R"({"action":"list"})",
       "Impossible de créer le dossier « " + (dir / "fichier" / "Coffre").string() +
           " » : un élément du chemin n’est pas un dossier."},
      {"an export below a file", vault.string(), R"({"action":"export","path":")" + (dir / "fichier").string() + "\"}",
       "Impossible de créer le dossier « " + (dir / "fichier").string() +
           "/Quorvane – export du * » : un élément du chemin n’est pas un dossier."},
      {"an export into a folder whose name is too long", vault.string(),
       R"({"action":"export","path":")" + (dir / longName).string() + "\"}",
       "Impossible de créer le dossier « " + (dir / longName).string() + "/Quorvane – export du * » : nom trop long."},
  };
  for (const auto& c : cases) expectOneLine(runBridge(c.vault, c.request), c.line, c.label);
}

TEST(ErrorLines, DamagedFilesAreUnreadableFilesWithWhereTheyStop) {
  TempDir dir;
  const fs::path vault = dir / "Coffre";
  const std::string revision = created(vault, "premier");
  // The id is a path below "entries": a folder named after the entry, then a file whose name
  // begins with that same entry name.
  const fs::path entryFolder = (vault / "entries" / revision).parent_path();
  const std::string entry = entryFolder.filename().string();
  const fs::path settings = vault / ".quorvane" / "vault.json";
  // Kept because the first cases overwrite vault.json, and the revision cases need it whole again.
  const std::string goodSettings = testing::readFile(settings);
  fs::remove(vault / "entries" / revision);

  // A revision is named after its digest: the damage must keep the name right to be read at all.
  const auto damageRevision = [&](const std::string& bytes) {
    // Clears what an earlier case left, so the entry holds just the one damaged revision.
    for (const auto& file : fs::directory_iterator(entryFolder)) fs::remove(file.path());
    const std::string name = entry + "." + LinuxChecksum().sha256(std::string_view(bytes)) + ".entry";
    testing::writeFile(entryFolder / name, bytes);
    return R"({"action":"open","id":"journal/)" + entry + "/" + name + "\"}";
  };

  const fs::path storage = dir / "état";
  const std::string settingsLine = "Fichier « " + settings.string() + " » illisible : ";
  // The damage is a function, not a value, so that it happens only when its case comes up. All
  // cases share one vault and their order counts: the settings cases come first, then "a revision
  // that is not a record" restores vault.json for itself and the two after it.
  const struct {
    std::string label;
    std::function<std::string()> damage;
    std::string line;
  } cases[] = {
      {"vault.json without its creation date",
       [&] { testing::writeFile(settings, R"({"schemaVersion":2,"vaultId":"x"})"); return std::string(R"({"action":"list"})"); },
       settingsLine + "élément « createdAt » manquant."},
      {"vault.json cut short",
       [&] { testing::writeFile(settings, "{\n  \"createdAt\" :"); return std::string(R"({"action":"list"})"); },
       settingsLine + "ce n’est pas du JSON valide (ligne 2, colonne 16)."},
      {"vault.json cut short, before a synchronisation",
       [&] {
         testing::writeFile(settings, "{\n  \"createdAt\" :");
         return folderSync(dir / "Partage", storage);
       },
       settingsLine + "ce n’est pas du JSON valide (ligne 2, colonne 16)."},
      {"vault.json with a version in words",
       [&] {
         // All three members are present, so the type of the version is the only thing left to
         // complain about.
         testing::writeFile(settings, R"({"createdAt":"2024-01-01T00:00:00Z","schemaVersion":"deux","vaultId":"x"})");
         return std::string(R"({"action":"list"})");
       },
       settingsLine + "valeur d’un type inattendu à « schemaVersion »."},
      {"a revision that is not a record",
       [&] { testing::writeFile(settings, goodSettings); return damageRevision(R"({"text":"bonjour"})"); },
       "Fichier illisible : élément « schemaVersion » manquant."},
      {"an empty revision", [&] { return damageRevision(""); }, "Élément du journal vide ou trop volumineux."},
      {"a revision whose bytes changed",
       [&] {
         const std::string request = damageRevision(R"({"text":"bonjour"})");
         // The file keeps the name computed from the first bytes while its content becomes "{}",
         // so digest and content disagree. Writing "{}" through damageRevision would give it a
         // matching name and miss this case.
         for (const auto& file : fs::directory_iterator(entryFolder)) testing::writeFile(file.path(), "{}");
         return request;
       },
       "Fichier du journal endommagé : son contenu ne correspond pas à son empreinte."},
  };
  for (const auto& c : cases) {
    const std::string request = c.damage();
    expectOneLine(runBridge(vault.string(), request), c.line, c.label);
  }
}

TEST(ErrorLines, ControlCharactersInValuesAreShownEscaped) {
  TempDir dir;
  testing::writeFile(dir / "fichier", "x");
  const fs::path vault = dir / "Coffre";
  const std::string notAFolder = " » : un élément du chemin n’est pas un dossier.";
  // "fichier" is a regular file, so making any folder below it must fail, and the error line has
  // to quote the odd characters back.
  const std::string below = (dir / "fichier").string() + "/";

  // Mind the levels of escaping. In a request, "\\n" in C++ is a JSON escape that becomes a real
  // line feed, and the expected "\\n" is the two characters printed for it. The vault argument is
  // not JSON, so its line feed and its bytes 0xFF and 0xC3 are given raw. The NUL in a request is
  // appended as a char, because a literal converted to std::string would stop at it.
  const struct {
    std::string label, vault, request, line;
  } cases[] = {
      {"a line feed in a folder", vault.string(), folderSync(below + "a\\nb", dir / "état"),
       "Impossible de créer le dossier « " + below + "a\\nb" + notAFolder},
      // A NUL would cut the path: refused before anything is made.
      {"a NUL in a folder", vault.string(), folderSync(below + "a\\u0000b", dir / "état"), "Chemin de fichier invalide."},
      {"a carriage return, an escape, a C1 control and a line separator", vault.string(),
       folderSync(below + "\\r\\u001b[31m\\u0085\\u2028", dir / "état"),
       "Impossible de créer le dossier « " + below + "\\r\\u{1B}[31m\\u{85}\\u{2028}" + notAFolder},
      {"a line feed and bytes that are not UTF-8 in the vault argument", below + "a\n\xFF\xC3", R"({"action":"list"})",
       "Impossible de créer le dossier « " + below + "a\\n\\x{FF}\\x{C3}" + notAFolder},
      {"a line feed in a server address", vault.string(),
       R"({"action":"x","network":{"action":"sync","server":"https://a\nb/","login":"l","password":"p","folder":"Q","storage":")" +
           (dir / "état").string() + "\"}}",
       "invalidServerURL(\"https://a\\nb/\")"},
      {"a NUL byte in the request", vault.string(), std::string(R"({"action":"li)") + '\0' + R"(st"})",
       "Requête illisible : octet nul dans le texte."},
      {"a raw line feed inside a request string", vault.string(), "{\"action\":\"li\nst\"}",
       "Requête illisible : ce n’est pas du JSON valide (ligne 2, colonne 0)."},
      {"a member of the wrong type", vault.string(), R"({"action":"x","network":{"action":"sync","account":"pas\nun uuid"}})",
       "Requête illisible : valeur invalide à « network.account »."},
      {"a request without action", vault.string(), R"({"network":{"action":"sync"}})",
       "Requête illisible : élément « action » manquant."},
  };
  for (const auto& c : cases) expectOneLine(runBridge(c.vault, c.request), c.line, c.label);
}

TEST(ErrorLines, MemoryRunningOutIsALineToo) {
  if (!testing::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  TempDir dir;
  // The request alone is larger than all the memory the process may have.
  const std::string request(112u << 20, ' ');
  // The shell sets the limit on itself, then exec replaces it with the bridge, which inherits the
  // limit and whose exit status is the one seen here. After -c and its script, the first argument
  // becomes $0, here the executable, and the rest become "$@".
  const ProcessResult result =
      testing::runProcess("/bin/sh", {"-c", "ulimit -v 98304 && exec \"$0\" \"$@\"", QV_BRIDGE_EXECUTABLE, (dir / "Coffre").string(), "d"},
                          request);
  expectOneLine(result, "Mémoire insuffisante pour terminer la requête.", "a request beyond the memory limit");
}

}  // namespace
}  // namespace quorvane
