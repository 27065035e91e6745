/*
 * Converts between binary property list bytes and libplist trees. Reading runs in two passes:
 * StructureCheck follows every object reachable from the top one, adding up what it would occupy
 * once expanded, and libplist parses the bytes only if that walk ends without throwing. Writing
 * goes straight to libplist and copies its buffer into a string.
 */
#include "core/journal/binary_property_list.h"

#include <cstdlib>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/journal/journal_entry_error.h"

namespace quorvane {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerBytes = 32;

[[noreturn]] void malformed() { throw JournalEntryError::invalidEntry(); }

// Walks the object graph without building anything. run() reads the trailer into the size and
// offset fields, on which all later reads depend, then starts visit() at the top object. The bytes
// and limits are borrowed and must outlive the check.
class StructureCheck {
 public:
  StructureCheck(std::string_view bytes, const BinaryPropertyListLimits& limits) : bytes_(bytes), limits_(limits) {}

  void run() {
    // The smallest accepted input is 42 bytes: the 8-byte signature, one object byte, one offset
    // table byte and the 32-byte trailer. The trailer reads below rely on this.
    if (bytes_.size() < kMagic.size() + 1 + 1 + kTrailerBytes || bytes_.substr(0, kMagic.size()) != kMagic) malformed();
    const size_t trailer = bytes_.size() - kTrailerBytes;
    offsetSize_ = byte(trailer + 6);
    refSize_ = byte(trailer + 7);
    objectCount_ = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    tableOffset_ = bigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) malformed();
    if (objectCount_ == 0 || top >= objectCount_) malformed();
    // Objects lie between the signature and the offset table, which ends at the trailer.
    if (tableOffset_ <= kMagic.size() || tableOffset_ > trailer) malformed();
    // Dividing avoids a product that could wrap: 2^61 objects with 8-byte offsets would multiply
    // to 0 and seem to fit. After this check, any index below objectCount_ has its table slot
    // before the trailer.
    if (objectCount_ > (trailer - tableOffset_) / offsetSize_) malformed();
    visit(top, 0);
  }

 private:
  // Totals for one object and everything below it, with shared objects counted once per reference.
  // While done is false, the object is still being visited.
  struct Expansion {
    bool done = false;
    uint64_t objects = 0;
    uint64_t bytes = 0;
  };

  unsigned byte(uint64_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  uint64_t bigEndian(uint64_t at, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = value << 8 | byte(at + i);
    return value;
  }

  // Fails unless `count` bytes from `at` stay inside the object area.
  void require(uint64_t at, uint64_t count) const {
    // Testing the position first keeps the subtraction from going below zero, and no sum is formed
    // that could overflow.
    if (at > tableOffset_ || count > tableOffset_ - at) malformed();
  }

  uint64_t objectOffset(uint64_t index) const {
    const uint64_t offset = bigEndian(tableOffset_ + index * offsetSize_, offsetSize_);
    // An accepted offset leaves at least the marker byte inside the object area, so callers read
    // it without a further check.
    if (offset < kMagic.size() || offset >= tableOffset_) malformed();
    return offset;
  }

  // The length in the low nibble, or, for 0xF, in the integer object that follows.
  uint64_t length(uint64_t& at, unsigned info) const {
    // Advances the position past the integer: after marker 0x5F, the bytes 10 14 mean a length of
    // 20, with the text starting two bytes later.
    if (info != 0xF) return info;
    require(at, 1);
    const unsigned marker = byte(at);
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) malformed();
    const unsigned width = 1u << (marker & 0xF);
    require(at + 1, width);
    const uint64_t value = bigEndian(at + 1, width);
    at += 1 + width;
    return value;
  }

  uint64_t reference(uint64_t at) const {
    const uint64_t index = bigEndian(at, refSize_);
    if (index >= objectCount_) malformed();
    return index;
  }

  // Stops at the maximum instead of wrapping, so a huge total cannot come out below the limit.
  static uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

  void account(Expansion& expansion, const Expansion& child) const {
    expansion.objects = saturatingAdd(expansion.objects, child.objects);
    expansion.bytes = saturatingAdd(expansion.bytes, child.bytes);
    if (expansion.objects > limits_.maximumExpandedObjects || expansion.bytes > limits_.maximumExpandedBytes) {
      malformed();
    }
  }

  // A dictionary key as comparable bytes: ASCII text as is, whether stored in ASCII or in
  // UTF-16, so that the same key in both forms counts as a repeated key; other UTF-16 keys as
  // their code units behind a byte that ASCII text never holds.
  std::string keyText(uint64_t index) const {
    // Runs before visit() sees the key, so it checks type and bounds itself; whether the text is
    // well formed is left to that later visit.
    uint64_t at = objectOffset(index);
    const unsigned marker = byte(at++);
    const unsigned type = marker >> 4;
    if (type != 0x5 && type != 0x6) malformed();
    const uint64_t count = length(at, marker & 0xF);
    if (type == 0x5) {
      require(at, count);
      return std::string(bytes_.substr(at, count));
    }
    if (count > (tableOffset_ - at) / 2) malformed();
    std::string ascii;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t unit = bigEndian(at + 2 * i, 2);
      if (unit >= 0x80) return "\xFF" + std::string(bytes_.substr(at, count * 2));
      ascii.push_back(static_cast<char>(unit));
    }
    return ascii;
  }

  // Returns the expanded totals of an object, walking it once and reusing the result for later
  // references. With arrays that each hold the level below twice, the object totals go 1, 3, 7 and
  // so on; the 17th level reaches 131,071 and is refused under the default limit of 100,000, after
  // only 17 objects were walked.
  const Expansion& visit(uint64_t index, int depth) {
    if (depth > limits_.maximumDepth) malformed();
    // The entry is created before the children are visited, so that a child leading back here
    // finds it unfinished.
    auto [it, inserted] = expansions_.try_emplace(index);
    if (!inserted) {
      if (!it->second.done) malformed();  // on the current path: a reference cycle
      return it->second;
    }
    Expansion expansion;
    expansion.objects = 1;
    uint64_t at = objectOffset(index);
    const unsigned marker = byte(at++);
    const unsigned type = marker >> 4;
    const unsigned info = marker & 0xF;
    switch (type) {
      case 0x0:
        if (info != 0x8 && info != 0x9) malformed();  // only booleans
        break;
      case 0x1:
        // The low nibble is the power of two of the width: 0 to 3 mean 1, 2, 4 or 8 bytes.
        if (info > 3) malformed();
        require(at, 1u << info);
        break;
      case 0x2:
        if (info != 2 && info != 3) malformed();
        require(at, 1u << info);
        break;
      case 0x3:
        if (info != 3) malformed();
        require(at, 8);
        break;
      case 0x4: {
        const uint64_t count = length(at, info);
        require(at, count);
        expansion.bytes = count;
        break;
      }
      case 0x5: {
        const uint64_t count = length(at, info);
        require(at, count);
        for (uint64_t i = 0; i < count; ++i) {
          if (byte(at + i) >= 0x80) malformed();
        }
        expansion.bytes = count;
        break;
      }
      case 0x6: {
        const uint64_t count = length(at, info);
        if (count > (tableOffset_ - at) / 2) malformed();
        checkUTF16(at, count);
        // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its
        // two units. The bound on count just above keeps the product from overflowing.
        expansion.bytes = count * 3;  // its UTF-8 form at most
        break;
      }
      case 0x8:
        // Here the low nibble is the width less one, so 0 to 7 mean 1 to 8 bytes.
        if (info > 7) malformed();
        require(at, info + 1);
        break;
      case 0xA: {
        const uint64_t count = length(at, info);
        if (count > (tableOffset_ - at) / refSize_) malformed();
        for (uint64_t i = 0; i < count; ++i) account(expansion, visit(reference(at + i * refSize_), depth + 1));
        break;
      }
      case 0xD: {
        const uint64_t count = length(at, info);
        // Each pair takes two references, hence the second division.
        if (count > (tableOffset_ - at) / refSize_ / 2) malformed();
        std::set<std::string> keys;
        for (uint64_t i = 0; i < count; ++i) {
          const uint64_t key = reference(at + i * refSize_);
          if (!keys.insert(keyText(key)).second) malformed();
          account(expansion, visit(key, depth + 1));
          // All key references come first, then all values in the same order: with 3 pairs and
          // 1-byte references, key 1 is at offset 1 and its value at offset 4.
          account(expansion, visit(reference(at + (count + i) * refSize_), depth + 1));
        }
        break;
      }
      default:
        malformed();
    }
    // The map may have grown while the children were visited: look the entry up again.
    Expansion& stored = expansions_[index];
    stored = expansion;
    stored.done = true;
    return stored;
  }

  // A high surrogate must be followed at once by a low one, and the pair is skipped together: D83D
  // DE00 passes, DE00 alone fails. The caller has already checked that count units fit.
  void checkUTF16(uint64_t at, uint64_t count) const {
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t unit = bigEndian(at + 2 * i, 2);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 1 >= count) malformed();
        const uint64_t next = bigEndian(at + 2 * (i + 1), 2);
        if (next < 0xDC00 || next > 0xDFFF) malformed();
        ++i;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        malformed();
      }
    }
  }

  std::string_view bytes_;
  const BinaryPropertyListLimits& limits_;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  uint64_t objectCount_ = 0;
  uint64_t tableOffset_ = 0;
  std::unordered_map<uint64_t, Expansion> expansions_;
};

}  // namespace

PropertyList readBinaryPropertyList(std::string_view bytes, const BinaryPropertyListLimits& limits) {
  // libplist takes a 32-bit length, so a longer input would be cut by the cast below.
  if (bytes.size() > UINT32_MAX) malformed();
  StructureCheck(bytes, limits).run();
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  // root keeps its initial null when libplist produces no tree; otherwise the returned
  // PropertyList owns it and frees it.
  if (root == nullptr) malformed();
  return PropertyList(root);
}

std::string writeBinaryPropertyList(plist_t root) {
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &out, &length);
  if (out == nullptr) throw JournalEntryError::tooLarge();
  // The bytes are copied because the buffer is libplist's and has to go back through its own free
  // function. The tree stays with the caller.
  std::string bytes(out, length);
  plist_to_bin_free(out);
  return bytes;
}

}  // namespace quorvane
