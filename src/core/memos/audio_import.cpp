/*
 * Works out an import's answers from values alone and keeps nothing between calls. hints reduces
 * the file name with stem before reading a title and date from it; that date can serve as
 * creationDate's second candidate, and the date chosen there suits likelyDuplicate. conversion is
 * independent of them and looks only at the source format.
 */
#include "core/memos/audio_import.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/common/unicode_text.h"
#include "core/memos/export_naming.h"

namespace quorvane {
namespace {

bool isASCIIAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<int64_t> AudioImport::Conversion::bitrateBps() const {
  // Stereo voice gives 2 × 96,000 = 192,000 bit/s. Kept audio has no target and stops here too.
  if (!target_ || *target_ != AudioProfile::voice()) return std::nullopt;
  return channels_ * 96000;
}

std::string AudioImport::stem(std::string_view name) {
  std::string_view piece = name;
  // The last non-empty piece between slashes; the whole name when there is none.
  size_t end = name.size();
  while (end > 0 && name[end - 1] == '/') --end;
  if (end > 0) {
    // For "a/b.m4a/", the trailing slash is left out, the search finds the one at index 1, and the
    // piece is "b.m4a".
    const size_t slash = name.rfind('/', end - 1);
    piece = name.substr(slash == std::string_view::npos ? 0 : slash + 1, end - (slash == std::string_view::npos ? 0 : slash + 1));
  }
  const size_t dot = piece.rfind('.');
  // A leading dot does not start an extension: ".m4a" stays whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(piece);
  const std::string_view extension = piece.substr(dot + 1);
  // The limits protect dots inside a title: "Dr. Martin" keeps its end because " Martin" is too
  // long and holds a space.
  if (extension.empty() || extension.size() > 5 || !std::all_of(extension.begin(), extension.end(), isASCIIAlphanumeric)) {
    return std::string(piece);
  }
  return std::string(piece.substr(0, dot));
}

AudioImport::NameHints AudioImport::hints(std::string_view filename, const icu::TimeZone& timeZone) {
  const std::string base = stem(filename);
  if (auto parsed = ExportNaming::parseBasename(base, timeZone)) return NameHints{parsed->title, parsed->createdAt};
  return NameHints{trimmingWhitespaceAndNewlines(base), std::nullopt};
}

AudioImport::Conversion AudioImport::conversion(const SourceFormat& format) {
  // An unknown count of 0 becomes mono, and 6 channels become stereo.
  const int64_t channels = std::clamp<int64_t>(format.channels, 1, 2);
  switch (format.codec) {
    case SourceCodec::linearPCM:
    case SourceCodec::appleLossless:
    case SourceCodec::flac: {
      // Lossless sources keep their own rate within this range; outside it, for example at 0 or
      // 384,000, they are converted to 48,000.
      const bool supported = format.sampleRate >= 8000 && format.sampleRate <= 192000;
      return Conversion::transcode(AudioProfile::archive(), supported ? format.sampleRate : 48000, channels);
    }
    case SourceCodec::aacLC:
      // AAC in another container leaves the switch and is transcoded as voice, like an unknown
      // codec.
      if (format.isMPEG4) return Conversion::keep();
      break;
    case SourceCodec::other: break;
  }
  return Conversion::transcode(AudioProfile::voice(), 48000, channels);
}

AudioImport::Dating AudioImport::creationDate(std::optional<Date> embedded, std::optional<Date> fromName,
                                              std::optional<Date> fileDate, Date now) {
  const auto plausible = [now](const std::optional<Date>& date) {
    // A date equal to `now` passes. NaN fails the second comparison, so it is never chosen.
    return date && !(date->secondsSince1970 > now.secondsSince1970) && date->secondsSince1970 >= 0;
  };
  Dating dating{now, false};
  if (plausible(embedded)) {
    dating = {*embedded, true};
  } else if (plausible(fromName)) {
    dating = {*fromName, true};
  } else if (plausible(fileDate)) {
    dating = {*fileDate, false};
  }
  // 12.7 becomes 12. Candidates are never negative, so the guard matters only for a `now` before
  // 1970, which keeps its fraction.
  if (dating.date.secondsSince1970 >= 0) dating.date.secondsSince1970 = std::floor(dating.date.secondsSince1970);
  return dating;
}

std::optional<Memo> AudioImport::likelyDuplicate(Date createdAt, int64_t durationMs, const std::vector<Memo>& memos) {
  for (const Memo& memo : memos) {
    const double apart = std::fabs(memo.metadata.createdAt.secondsSince1970 - createdAt.secondsSince1970);
    const int64_t longer = memo.metadata.durationMs > durationMs ? memo.metadata.durationMs - durationMs
                                                                 : durationMs - memo.metadata.durationMs;
    // Both limits are inclusive and both must hold: 2 s apart with 60,000 and 61,000 ms is a
    // match, 3 s apart is not.
    if (apart <= 2.0 && longer <= 1000) return memo;
  }
  return std::nullopt;
}

}  // namespace quorvane
