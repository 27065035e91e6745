// What the vault benchmarks share: a vault of generated memos, the file picture that shows a run
// changed nothing, raw file writes, and timing code or a shell command. Header-only.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/common/checksum.h"
#include "core/common/file_system.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_file.h"
#include "core/memos/file_system_memo_store.h"

namespace quorvane::bench {

// Identifiers that differ from one call to the next and repeat from one run to the next.
class CountingRandom final : public RandomSource {
 public:
  uint64_t next() override { return ++value_ * 0x9E3779B97F4A7C15ull; }

 private:
  uint64_t value_ = 0;
};

// The local file system without the flushes to disk of a real save: generating a vault of tens
// of thousands of files then takes seconds, and what a benchmark times is left as it is.
class QuickFileSystem final : public FileSystem {
 public:
  void writeAtomically(const std::filesystem::path& path, std::string_view bytes) override {
    const std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".quick");
    std::ofstream(temporary, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    rename(temporary, path);
  }
  void copyFileNew(const std::filesystem::path& from, const std::filesystem::path& to) override {
    copyFileNewUnsynced(from, to);
  }
  void syncDirectory(const std::filesystem::path&) override {}
  void syncFiles(const std::vector<std::string_view>&) override {}
  void syncFileSystem(const std::filesystem::path&) override {}
};

inline double secondsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The time `run` takes.
inline double secondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return secondsSince(start);
}

// The time a shell command takes; a failure is said on standard error.
inline double timedCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return secondsSince(start);
}

// Size and modification time of every path below `root`, links not followed.
inline std::map<std::string, std::pair<int64_t, int64_t>> filePicture(const std::filesystem::path& root) {
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) == 0)
      out[entry.path().string()] = {st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

inline void writeRaw(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Ingests `count` memos of about 16 kB of audio each, an hour apart, through `scratch`.
inline void ingestGeneratedMemos(FileSystemMemoStore& store, const ChecksumProvider& checksum,
                                 const std::filesystem::path& scratch, int count) {
  CountingRandom random;
  for (int i = 0; i < count; ++i) {
    std::string audio(16'000 + static_cast<size_t>(i % 97), '\0');
    for (size_t k = 0; k < audio.size(); ++k) audio[k] = static_cast<char>((k * 131 + static_cast<size_t>(i)) & 0xFF);
    const Date created{1'767'225'600.0 + i * 3600.0};
    MemoMetadata m;
    m.id = MemoID(created, random);
    m.createdAt = created;
    m.durationMs = 2000;
    m.audio = {VaultLayout::audioFilename(m.id, created, AudioProfile::voice()), "aac-lc", 48000, 1, 96000,
               static_cast<int64_t>(audio.size()), checksum.sha256(std::string_view(audio))};
    m.title = "Mémo " + std::to_string(i);
    m.origin = {"bench", "1.0"};
    m.updatedAt = FieldTimestamps::all(created);
    writeRaw(scratch, audio);
    store.ingest(scratch, m);
  }
}

// Writes `count` journal entries straight into the store's stored form, without the per-file
// fsync of a real save, so that a vault of fifty thousand takes seconds: every other one a page,
// the rest journal entries, each in its own folder as documents are, each text with a link.
inline void writeGeneratedEntries(const VaultLayout& layout, const ChecksumProvider& checksum, int count) {
  for (int i = 0; i < count; ++i) {
    const Uuid id = Uuid::random();
    const bool page = i % 2 == 1;
    const JournalEntry entry(
        id, Date::fromSeconds(1.7e9 + i * 3600.0),
        "Titre " + std::to_string(i) +
            "\n\nUn paragraphe de texte avec un [lien](https://example.org) et quelques mots de plus pour faire "
            "une note ordinaire.",
        {.document = JournalDocument{page ? JournalDocument::Kind::page : JournalDocument::Kind::journal, {},
                                     std::nullopt}});
    const std::string bytes = JournalEntry::encode(entry);
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                entry.document->directory(id));
    writeRaw(layout.entriesDirectory() / file.relativePath(), bytes);
  }
}

}  // namespace quorvane::bench
