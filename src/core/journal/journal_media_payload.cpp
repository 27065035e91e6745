/*
 * Moves an entry's media between the entry, this payload struct and a binary property list. of()
 * copies the media out, encode() turns them into bytes, decode() rebuilds them, and applying()
 * puts them into an entry. The tree of nodes belongs to one root object, and the helpers pass
 * around plain node pointers that are valid only while that root lives. A present but empty list
 * or blob stays distinct from an absent one throughout. Neither encode() nor decode() checks media
 * limits beyond the total file size.
 */
#include "core/journal/journal_media_payload.h"

#include "core/common/utf8.h"
#include "core/journal/binary_property_list.h"
#include "core/journal/journal_entry_error.h"

namespace quorvane {

const JournalMediaPayload JournalMediaPayload::empty{};

JournalMediaPayload JournalMediaPayload::of(const JournalEntry& entry) {
  return {entry.photo, entry.extraPhotos, entry.attachments, entry.handwriting, entry.audio};
}

JournalEntry JournalMediaPayload::applying(const JournalEntry& entry) const {
  // Media fields are replaced, not merged: one that is absent in this payload is absent in the
  // result, even if the given entry had it. That is how the empty payload strips an entry. All the
  // other values passed here come from the given entry.
  JournalEntry result(entry.id, entry.createdAt, entry.text,
                      {.photo = photo,
                       .extraPhotos = extraPhotos,
                       .attachments = attachments,
                       .knowledge = entry.knowledge,
                       .place = entry.place,
                       .handwriting = handwriting,
                       .audio = audio,
                       .document = entry.document,
                       .organization = entry.organization},
                      {.updatedAt = entry.updatedAt, .supersedes = entry.supersedes, .deletedAt = entry.deletedAt});
  // This field isn't among the constructor arguments above, so it has to be copied separately or
  // it would be lost.
  result.openSource = entry.openSource;
  return result;
}

int64_t JournalMediaPayload::approximateBase64Bytes() const {
  int64_t total = 0;
  // Base64 turns each started group of three bytes into four characters: 3 bytes give 4, 4 bytes
  // give 8 and none give 0. Rounding is done per blob, because each would be encoded on its own.
  // File names and other text aren't counted.
  const auto add = [&](const std::string& bytes) { total += 4 * ((static_cast<int64_t>(bytes.size()) + 2) / 3); };
  if (photo) add(*photo);
  if (handwriting) add(*handwriting);
  if (audio) add(audio->data);
  if (extraPhotos) {
    for (const auto& p : *extraPhotos) add(p);
  }
  if (attachments) {
    for (const auto& a : *attachments) add(a.data);
  }
  return total;
}

namespace {

plist_t dataNode(const std::string& bytes) { return plist_new_data(bytes.data(), bytes.size()); }

plist_t stringNode(const std::string& text) {
  // libplist converts non-ASCII text to UTF-16 and assumes well-formed UTF-8.
  if (!isValidUTF8(text) || text.find('\0') != std::string::npos) throw JournalEntryError::invalidEntry();
  // The C string ends at the first zero byte, so a text holding one would be cut short without the
  // test above.
  return plist_new_string(text.c_str());
}

[[noreturn]] void wrongShape() { throw JournalEntryError::invalidEntry(); }

plist_t requireType(plist_t node, plist_type type) {
  // A key missing from a dictionary arrives as a null node and fails like a wrong type. Callers
  // can therefore pass a lookup result straight in when the key is required.
  if (node == nullptr || plist_get_node_type(node) != type) wrongShape();
  return node;
}

std::string dataValue(plist_t node) {
  requireType(node, PLIST_DATA);
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  // The pointer belongs to the node, so the bytes are copied into a string of their own. Empty
  // data gives an empty string, not an error.
  return length == 0 || bytes == nullptr ? std::string() : std::string(bytes, length);
}

std::string stringValue(plist_t node) {
  requireType(node, PLIST_STRING);
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text == nullptr ? std::string() : std::string(text, length);
}

double numberValue(plist_t node) {
  if (node != nullptr && plist_get_node_type(node) == PLIST_UINT) {
    // Integral seconds from another writer; libplist holds the integer's 64 bits unsigned.
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // The detour through a signed integer keeps negative values: 64 set bits become -1.0 and not
    // about 1.8e19.
    return static_cast<double>(static_cast<int64_t>(raw));
  }
  requireType(node, PLIST_REAL);
  double value = 0;
  plist_get_real_val(node, &value);
  return value;
}

// The items are borrowed from the array and mustn't be freed or used after the tree is gone.
std::vector<plist_t> arrayItems(plist_t node) {
  requireType(node, PLIST_ARRAY);
  std::vector<plist_t> items;
  const uint32_t count = plist_array_get_size(node);
  for (uint32_t i = 0; i < count; ++i) items.push_back(plist_array_get_item(node, i));
  return items;
}

}  // namespace

std::string JournalMediaPayload::encode() const {
  PropertyList root(plist_new_dict());
  // Members are added in key order and every node is built the same way, so libplist lays out
  // the same objects in the same order every time.
  if (attachments) {
    plist_t list = plist_new_array();
    // Each container is attached to its parent before it is filled. If stringNode() throws
    // halfway, every container is already part of the tree under root, so none is left without an
    // owner.
    plist_dict_set_item(root.get(), "attachments", list);
    for (const JournalAttachment& a : *attachments) {
      plist_t item = plist_new_dict();
      plist_array_append_item(list, item);
      plist_dict_set_item(item, "data", dataNode(a.data));
      plist_dict_set_item(item, "filename", stringNode(a.filename));
      plist_dict_set_item(item, "id", stringNode(a.id.upperString()));
    }
  }
  if (audio) {
    plist_t item = plist_new_dict();
    plist_dict_set_item(root.get(), "audio", item);
    plist_dict_set_item(item, "data", dataNode(audio->data));
    plist_dict_set_item(item, "duration", plist_new_real(audio->duration));
  }
  if (extraPhotos) {
    plist_t list = plist_new_array();
    plist_dict_set_item(root.get(), "extraPhotos", list);
    for (const std::string& p : *extraPhotos) plist_array_append_item(list, dataNode(p));
  }
  if (handwriting) plist_dict_set_item(root.get(), "handwriting", dataNode(*handwriting));
  if (photo) plist_dict_set_item(root.get(), "photo", dataNode(*photo));
  std::string bytes = writeBinaryPropertyList(root.get());
  // The limit applies to the finished file, including the overhead of the format, and is the same
  // one decode() uses. Whatever is returned here is thus never too large to be read back.
  if (static_cast<int64_t>(bytes.size()) > JournalEntry::maximumFileBytes) throw JournalEntryError::tooLarge();
  return bytes;
}

JournalMediaPayload JournalMediaPayload::decode(std::string_view bytes) {
  if (static_cast<int64_t>(bytes.size()) > JournalEntry::maximumFileBytes) throw JournalEntryError::tooLarge();
  const PropertyList root = readBinaryPropertyList(bytes);
  // The dictionary pointer is a view into root, which has to stay alive until the last value has
  // been copied out.
  plist_t dict = requireType(root.get(), PLIST_DICT);
  JournalMediaPayload payload;
  if (plist_t node = plist_dict_get_item(dict, "photo")) payload.photo = dataValue(node);
  if (plist_t node = plist_dict_get_item(dict, "extraPhotos")) {
    // The list is created before the loop so that an empty array reads back as a present, empty
    // list. encode() likewise writes an array for such a list.
    payload.extraPhotos.emplace();
    for (plist_t item : arrayItems(node)) payload.extraPhotos->push_back(dataValue(item));
  }
  if (plist_t node = plist_dict_get_item(dict, "attachments")) {
    payload.attachments.emplace();
    for (plist_t item : arrayItems(node)) {
      requireType(item, PLIST_DICT);
      // All three members of an attachment are required. A missing or unparsable id gives the same
      // invalid entry error as a node of the wrong type.
      auto id = Uuid::parse(stringValue(plist_dict_get_item(item, "id")));
      if (!id) wrongShape();
      payload.attachments->push_back(
          {*id, stringValue(plist_dict_get_item(item, "filename")), dataValue(plist_dict_get_item(item, "data"))});
    }
  }
  if (plist_t node = plist_dict_get_item(dict, "handwriting")) payload.handwriting = dataValue(node);
  // The audio key itself may be absent, but once it is there both the data and the duration are
  // required. Keys that aren't looked up here are ignored.
  if (plist_t node = plist_dict_get_item(dict, "audio")) {
    requireType(node, PLIST_DICT);
    payload.audio = JournalAudio{dataValue(plist_dict_get_item(node, "data")),
                                 numberValue(plist_dict_get_item(node, "duration"))};
  }
  return payload;
}

}  // namespace quorvane
