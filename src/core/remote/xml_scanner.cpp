#include "core/remote/xml_scanner.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/unicode_text.h"
#include "core/common/utf8.h"

namespace quorvane {
namespace {

constexpr int kMaxReferenceLength = 12;

bool attachesToPrevious(char32_t cp) {
  const auto kind = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_GRAPHEME_CLUSTER_BREAK);
  return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

bool isControlClass(char32_t cp) {
  const auto kind = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_GRAPHEME_CLUSTER_BREAK);
  return kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF;
}

bool isTrimmed(char32_t cp) {
  return u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR || cp == 0x09 || (cp >= 0x0A && cp <= 0x0D) ||
         cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// The code point that ends just before `end`.
DecodedCodePoint codePointBefore(std::string_view text, size_t end, size_t* start) {
  size_t begin = end - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
  *start = begin;
  return decodeUTF8(text, begin);
}

// Drops the characters that count as space at both ends. A space carrying a combining mark is
// a character of its own kind and stays, as does one that a prepended mark holds on to.
std::string trimmedText(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    const DecodedCodePoint cp = decodeUTF8(text, begin);
    if (!isTrimmed(cp.codePoint)) break;
    const size_t after = begin + cp.length;
    if (!isControlClass(cp.codePoint) && after < end && attachesToPrevious(decodeUTF8(text, after).codePoint)) break;
    begin = after;
  }
  while (end > begin) {
    size_t start = 0;
    const DecodedCodePoint cp = codePointBefore(text, end, &start);
    if (start < begin || !isTrimmed(cp.codePoint)) break;
    if (!isControlClass(cp.codePoint) && start > begin) {
      size_t previousStart = 0;
      const DecodedCodePoint previous = codePointBefore(text, start, &previousStart);
      if (u_getIntPropertyValue(static_cast<UChar32>(previous.codePoint), UCHAR_GRAPHEME_CLUSTER_BREAK) ==
          U_GCB_PREPEND)
        break;
    }
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads digits the way an unsigned 32-bit number is read from text: an optional "+" (or "-"
// when the value is zero), then at least one digit of the radix, nothing else.
std::optional<uint32_t> readUnsigned32(std::string_view digits, int radix) {
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    else return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// The reading position over the body. A "character" is the extended grapheme cluster starting
// at the position; the position always stands on a cluster boundary. Runs of ASCII, which
// make up nearly every server answer, are stepped without asking ICU.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    breaks_.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_SUCCESS(status)) ubrk_setUText(breaks_.get(), utext_.get(), &status);
    if (U_FAILURE(status)) throw XMLParseError::malformed("segmentation du texte impossible");
  }

  bool atEnd() const { return position_ >= text_.size(); }

  // The boundary after the character at `at` (which must be before the end).
  size_t following(size_t at) const {
    const auto byte = static_cast<unsigned char>(text_[at]);
    if (byte < 0x80) {
      if (at + 1 >= text_.size()) return text_.size();
      const auto nextByte = static_cast<unsigned char>(text_[at + 1]);
      if (byte == '\r' && nextByte == '\n') return at + 2;
      if (nextByte < 0x80) return at + 1;
      // Only marks that extend a cluster can glue onto an ASCII character; after a control
      // character nothing does.
      if (byte < 0x20 || byte == 0x7F || !attachesToPrevious(decodeUTF8(text_, at + 1).codePoint)) return at + 1;
    }
    const int32_t next = ubrk_following(breaks_.get(), static_cast<int32_t>(at));
    return next == UBRK_DONE ? text_.size() : static_cast<size_t>(next);
  }

  // Whether the character at `at` is exactly the ASCII character `c`.
  bool isCharacter(size_t at, char c) const {
    return at < text_.size() && text_[at] == c && following(at) == at + 1;
  }

  // Whether the literal's characters (ASCII) stand at the position; never moves.
  bool matches(std::string_view literal) const { return matchesAt(position_, literal); }

  bool matchesAt(size_t at, std::string_view literal) const {
    for (char c : literal) {
      if (!isCharacter(at, c)) return false;
      ++at;
    }
    return true;
  }

  bool isWhitespaceAt(size_t at) const {
    if (at >= text_.size()) return false;
    const size_t next = following(at);
    // An ASCII character standing alone: White_Space is exactly tab to carriage return and space.
    if (next == at + 1 && static_cast<unsigned char>(text_[at]) < 0x80) {
      const char c = text_[at];
      return c == ' ' || (c >= '\t' && c <= '\r');
    }
    const DecodedCodePoint cp = decodeUTF8(text_, at);
    if (at + cp.length == next) return u_isUWhiteSpace(static_cast<UChar32>(cp.codePoint));
    return next == at + 2 && text_[at] == '\r' && text_[at + 1] == '\n';
  }

  void advance() {
    if (!atEnd()) position_ = following(position_);
  }
  void advance(size_t characters) {
    for (size_t i = 0; i < characters; ++i) advance();
  }

  void skipWhitespace() {
    while (isWhitespaceAt(position_)) advance();
  }

  // From the opener at the position up to and past `terminator`.
  void skipUntil(std::string_view terminator, const std::string& what) {
    size_t at = position_;
    while (at < text_.size()) {
      if (matchesAt(at, terminator)) {
        position_ = at + terminator.size();
        return;
      }
      at = following(at);
    }
    position_ = text_.size();
    throw XMLParseError::unexpectedEnd(what + " non terminé");
  }

  std::string readName() {
    const size_t start = position_;
    // Lone ASCII characters (next byte ASCII too) that end no name are stepped over directly.
    while (position_ + 1 < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[position_]);
      if (byte >= 0x80 || static_cast<unsigned char>(text_[position_ + 1]) >= 0x80 || byte == '>' || byte == '/' ||
          byte == '=' || byte == ' ' || (byte >= '\t' && byte <= '\r'))
        break;
      ++position_;
    }
    while (!atEnd() && !isWhitespaceAt(position_) && !isCharacter(position_, '>') && !isCharacter(position_, '/') &&
           !isCharacter(position_, '='))
      advance();
    if (position_ == start) throw XMLParseError::malformed("nom vide");
    return std::string(text_.substr(start, position_ - start));
  }

  std::string readQuotedValue() {
    char quote;
    if (isCharacter(position_, '"')) quote = '"';
    else if (isCharacter(position_, '\'')) quote = '\'';
    else throw XMLParseError::malformed("valeur d'attribut sans guillemets");
    advance();
    std::string value;
    while (true) {
      if (atEnd()) throw XMLParseError::unexpectedEnd("valeur d'attribut non fermée");
      if (isCharacter(position_, quote)) break;
      if (isCharacter(position_, '&')) {
        readEntity(value);
      } else {
        appendCharacter(value);
      }
    }
    advance();
    return value;
  }

  // At "&": reads one reference and appends the character it stands for.
  void readEntity(std::string& out) {
    advance();
    const size_t start = position_;
    int count = 0;
    while (!atEnd() && count < kMaxReferenceLength && !isCharacter(position_, ';')) {
      advance();
      ++count;
    }
    const std::string name(text_.substr(start, position_ - start));
    if (!isCharacter(position_, ';')) throw XMLParseError::malformed("entité « " + name + " » non terminée");
    advance();
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (isCharacter(start, '#')) out += numericReference(name, start);
    else throw XMLParseError::malformed("entité inconnue « " + name + " »");
  }

  // Appends the run of plain text at the position up to the next "<" or "&", as far as every
  // character of it is a lone ASCII character (its next byte is ASCII too, so nothing can
  // attach to it); stops earlier, and appends nothing, where the per-character path must
  // decide. Server answers are mostly such runs.
  void appendASCIIRun(std::string& out) {
    size_t at = position_;
    while (at + 1 < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[at]);
      if (byte >= 0x80 || byte == '<' || byte == '&' || static_cast<unsigned char>(text_[at + 1]) >= 0x80) break;
      ++at;
    }
    out.append(text_.substr(position_, at - position_));
    position_ = at;
  }

  // Appends the character at the position to `out` and steps past it.
  void appendCharacter(std::string& out) {
    const size_t next = following(position_);
    out.append(text_.substr(position_, next - position_));
    position_ = next;
  }

  size_t position() const { return position_; }
  void setPosition(size_t at) { position_ = at; }
  std::string_view slice(size_t from, size_t to) const { return text_.substr(from, to - from); }

 private:
  std::string numericReference(const std::string& name, size_t start) const {
    std::string_view digits = std::string_view(name).substr(1);
    int radix = 10;
    if (isCharacter(start + 1, 'x') || isCharacter(start + 1, 'X')) {
      radix = 16;
      digits.remove_prefix(1);
    }
    const std::optional<uint32_t> value = readUnsigned32(digits, radix);
    // U+0000 is refused too: a NUL in a reference or a path is never legitimate and would cut
    // texts short further down.
    if (!value || *value == 0 || *value >= 0x110000 || (*value >= 0xD800 && *value <= 0xDFFF))
      throw XMLParseError::malformed("référence numérique invalide « " + name + " »");
    std::string out;
    appendUTF8(out, *value);
    return out;
  }

  std::string_view text_;
  size_t position_ = 0;
  std::unique_ptr<UText, UTextCloser> utext_;
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> breaks_;
};

void splitTagName(const std::string& tagName, XMLNode& node) {
  const size_t colon = tagName.find(':');
  if (colon == std::string::npos) {
    node.name = tagName;
  } else {
    node.prefix = tagName.substr(0, colon);
    node.name = tagName.substr(colon + 1);
  }
}

const char* const kTooManyElements = "trop d'éléments pour la taille du document";

// Counts the elements made, against the bound of the body.
struct ElementBudget {
  size_t left;
  void take() {
    if (left == 0) throw XMLParseError::malformed(kTooManyElements);
    --left;
  }
};

// An upper bound of the elements of the body, from its bytes alone: every "<" that opens
// neither a closing tag, a comment, a CDATA section nor a processing instruction (whose
// contents are skipped). A "<" inside an attribute value is counted too.
size_t elementOpenings(std::string_view bytes) {
  size_t count = 0;
  for (size_t at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at + 1)) {
    const std::string_view rest = bytes.substr(at);
    std::string_view end;
    if (rest.substr(0, 4) == "<!--") end = "-->";
    else if (rest.substr(0, 9) == "<![CDATA[") end = "]]>";
    else if (rest.substr(0, 2) == "<?") end = "?>";
    if (!end.empty()) {
      const size_t close = bytes.find(end, at + 2);
      if (close == std::string_view::npos) break;
      at = close;
      continue;
    }
    if (rest.size() > 1 && rest[1] != '/' && rest[1] != '!') ++count;
  }
  return count;
}

// `take`, when given, is offered each child of this element once it is complete, and a child it
// takes is not kept (see XMLScanner::parse).
XMLNode parseElement(Cursor& cursor, int depth, ElementBudget& budget,
                     const std::function<bool(XMLNode&)>* take = nullptr) {
  if (depth > kMaxXMLDepth) throw XMLParseError::malformed("imbrication trop profonde");
  budget.take();
  if (!cursor.isCharacter(cursor.position(), '<')) throw XMLParseError::malformed("élément attendu");
  cursor.advance();
  const std::string tagName = cursor.readName();
  XMLNode node;
  splitTagName(tagName, node);

  while (true) {
    cursor.skipWhitespace();
    if (cursor.matches("/") || cursor.matches(">")) break;
    if (cursor.atEnd()) throw XMLParseError::unexpectedEnd("attributs de « " + tagName + " »");
    const std::string attributeName = cursor.readName();
    cursor.skipWhitespace();
    if (!cursor.matches("=")) throw XMLParseError::malformed("attribut « " + attributeName + " » sans valeur");
    cursor.advance();
    cursor.skipWhitespace();
    std::string value = cursor.readQuotedValue();
    const size_t colon = attributeName.find(':');
    node.attributes[colon == std::string::npos ? attributeName : attributeName.substr(colon + 1)] = std::move(value);
  }

  if (cursor.matches("/")) {
    cursor.advance();
    if (!cursor.matches(">")) throw XMLParseError::malformed("élément vide « " + tagName + " » mal fermé");
    cursor.advance();
    return node;
  }

  cursor.advance();  // ">"
  std::string buffer;
  while (!cursor.atEnd()) {
    if (cursor.matches("</")) {
      cursor.advance(2);
      const std::string closingName = cursor.readName();
      cursor.skipWhitespace();
      if (!cursor.matches(">")) throw XMLParseError::malformed("fermeture de « " + closingName + " » mal formée");
      cursor.advance();
      if (!canonicallyEqual(closingName, tagName)) throw XMLParseError::mismatchedTag(tagName, closingName);
      node.text = trimmedText(buffer);
      // Growth by doubling leaves up to half a list unused, for as long as the tree lives.
      node.children.shrink_to_fit();
      return node;
    }
    if (cursor.matches("<!--")) {
      cursor.skipUntil("-->", "commentaire");
    } else if (cursor.matches("<![CDATA[")) {
      cursor.advance(9);
      while (true) {
        if (cursor.atEnd()) throw XMLParseError::unexpectedEnd("section CDATA non terminée");
        if (cursor.matches("]]>")) break;
        cursor.appendCharacter(buffer);
      }
      cursor.advance(3);
    } else if (cursor.matches("<?")) {
      cursor.skipUntil("?>", "instruction de traitement");
    } else if (cursor.matches("<")) {
      XMLNode child = parseElement(cursor, depth + 1, budget);
      if (!take || !(*take)(child)) node.children.push_back(std::move(child));
    } else if (cursor.matches("&")) {
      cursor.readEntity(buffer);
    } else {
      cursor.appendASCIIRun(buffer);
      if (!cursor.atEnd() && !cursor.matches("<") && !cursor.matches("&")) cursor.appendCharacter(buffer);
    }
  }
  throw XMLParseError::unexpectedEnd("élément « " + tagName + " » non fermé");
}

// Skips comments and processing instructions (and the white space around them); answers
// whether anything was skipped.
bool skipMisc(Cursor& cursor) {
  cursor.skipWhitespace();
  if (cursor.matches("<?")) {
    cursor.skipUntil("?>", "instruction de traitement");
    return true;
  }
  if (cursor.matches("<!--")) {
    cursor.skipUntil("-->", "commentaire");
    return true;
  }
  return false;
}

const char* const kDocumentType = "déclaration de type de document non prise en charge";

}  // namespace

size_t maximumXMLElements(size_t bodyBytes) { return 1024 + bodyBytes / 16; }

XMLNode XMLScanner::parse(std::string_view bytes) { return parse(bytes, nullptr); }

XMLNode XMLScanner::parse(std::string_view bytes, const std::function<bool(XMLNode&)>& take) {
  if (!isValidUTF8(bytes)) throw XMLParseError::notUTF8();
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // Cluster offsets are 32-bit in ICU; no server answer comes near that.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw XMLParseError::malformed("document trop volumineux");
  // Refused before any node is made when even the bytes show too many elements; the count
  // while parsing is the exact bound.
  ElementBudget budget{maximumXMLElements(bytes.size())};
  if (elementOpenings(bytes) > budget.left) throw XMLParseError::malformed(kTooManyElements);
  Cursor cursor(bytes);

  while (skipMisc(cursor)) {
  }
  if (cursor.matches("<!")) throw XMLParseError::malformed(kDocumentType);
  if (!cursor.matches("<")) throw XMLParseError::noRootElement();
  XMLNode root = parseElement(cursor, 1, budget, take ? &take : nullptr);

  while (skipMisc(cursor)) {
  }
  if (cursor.matches("<!")) throw XMLParseError::malformed(kDocumentType);
  if (!cursor.atEnd()) throw XMLParseError::malformed("contenu après l'élément racine");
  return root;
}

}  // namespace quorvane
