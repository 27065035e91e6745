/*
 * Builds the metadata of a new memo from a finished recording. makeMetadata fills the record and
 * has makeAudioDescriptor examine and hash the file, while the title comes from ICU in local form.
 * The recording is only read, and the result is returned without being stored.
 */
#include "core/memos/memo_metadata_factory.h"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorvane {

AudioDescriptor MemoMetadataFactory::makeAudioDescriptor(const MemoID& id, Date createdAt, AudioProfile profile,
                                                         const std::filesystem::path& file) const {
  const FileAttributes attributes = fileSystem_.attributes(file);
  AudioDescriptor audio;
  // The name is derived from the identifier, date and profile; the name of the file being examined
  // plays no part, so the two may differ until the audio is moved into place.
  audio.file = VaultLayout::audioFilename(id, createdAt, profile);
  audio.codec = std::string(profile.codec());
  audio.sampleRate = profile.sampleRate();
  audio.channels = profile.channels();
  if (auto bitrate = profile.bitrateBps()) audio.bitrateBps = *bitrate;
  audio.bytes = attributes.size;
  audio.sha256 = checksum_.sha256(file);
  return audio;
}

MemoMetadata MemoMetadataFactory::makeMetadata(const MemoID& id, Date createdAt, int64_t durationMs,
                                               AudioProfile profile, const std::filesystem::path& finalizedAudio) const {
  MemoMetadata metadata;
  metadata.schemaVersion = MemoMetadata::currentSchemaVersion;
  metadata.id = id;
  metadata.createdAt = createdAt;
  metadata.durationMs = durationMs;
  metadata.audio = makeAudioDescriptor(id, createdAt, profile, finalizedAudio);
  metadata.title = defaultTitle(createdAt);
  metadata.origin = Origin{deviceID_, appVersion_};
  metadata.updatedAt = FieldTimestamps::all(createdAt);
  return metadata;
}

std::string MemoMetadataFactory::defaultTitle(Date date) {
  // A new formatter on each call picks up the default locale and zone as they are now.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, icu::Locale::getDefault()));
  // ICU may return no formatter; the compact timestamp then serves as the title, and the null
  // pointer is not used.
  if (!format) return VaultLayout::compactTimestamp(date);
  icu::UnicodeString text;
  // ICU counts milliseconds since 1970, so 1.5 seconds becomes 1500.0.
  format->format(static_cast<UDate>(date.secondsSince1970 * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quorvane
