// The rules for importing an audio file from outside the vault as a voice memo: the title and
// date its name suggests, whether its audio stays or is converted (and into which profile),
// which candidate date becomes the memo's creation date, and whether the vault already holds
// the same recording. Pure functions; the importer supplies the inputs and acts on the answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/timezone.h>

#include "core/common/date.h"
#include "core/memos/memo_metadata.h"
#include "core/vault/audio_profile.h"

namespace quorvane {

struct AudioImport {
  struct NameHints {
    std::string title;
    std::optional<Date> createdAt;
    friend bool operator==(const NameHints&, const NameHints&) = default;
  };

  enum class SourceCodec { aacLC, linearPCM, appleLossless, flac, other };

  struct SourceFormat {
    SourceCodec codec = SourceCodec::other;
    int64_t sampleRate = 0;
    int64_t channels = 0;
    bool isMPEG4 = false;
    friend bool operator==(const SourceFormat&, const SourceFormat&) = default;
  };

  // Either keep the file's audio unchanged or transcode it to a profile, rate and channel count.
  class Conversion {
   public:
    static Conversion keep() { return Conversion(std::nullopt, 0, 0); }
    static Conversion transcode(AudioProfile profile, int64_t sampleRate, int64_t channels) {
      return Conversion(profile, sampleRate, channels);
    }

    bool isKeep() const { return !target_; }
    AudioProfile profile() const { return target_.value_or(AudioProfile::voice()); }
    int64_t sampleRate() const { return sampleRate_; }
    int64_t channels() const { return channels_; }
    // 96,000 bit/s per channel for speech; nothing for an archive or kept audio.
    std::optional<int64_t> bitrateBps() const;

    friend bool operator==(const Conversion&, const Conversion&) = default;

   private:
    Conversion(std::optional<AudioProfile> target, int64_t sampleRate, int64_t channels)
        : target_(target), sampleRate_(sampleRate), channels_(channels) {}
    std::optional<AudioProfile> target_;
    int64_t sampleRate_;
    int64_t channels_;
  };

  struct Dating {
    Date date;
    bool isReliable = false;  // from the recording itself or its name, not the file system or the clock
    friend bool operator==(const Dating&, const Dating&) = default;
  };

  // The last path component without an extension of 1 to 5 ASCII letters or digits.
  static std::string stem(std::string_view name);
  // The date and title of an exported file's name read in `timeZone`, else the trimmed stem.
  static NameHints hints(std::string_view filename, const icu::TimeZone& timeZone);
  static Conversion conversion(const SourceFormat& format);
  // The first plausible date (not after `now`, not before 1970) of embedded, name, file date;
  // else `now`; cut to the whole second.
  static Dating creationDate(std::optional<Date> embedded, std::optional<Date> fromName, std::optional<Date> fileDate,
                             Date now);
  // The first memo created within 2 s of `createdAt` whose duration is within 1000 ms.
  static std::optional<Memo> likelyDuplicate(Date createdAt, int64_t durationMs, const std::vector<Memo>& memos);
};

}  // namespace quorvane
