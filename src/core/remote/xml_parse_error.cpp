/*
 * Builds XMLParseError values and the description handed to the base Error. The named factories
 * feed the private constructor a case and up to two strings; describe() formats them through
 * oneLine(), while the stored payloads stay as given. Cases without a payload store empty strings,
 * so comparison works alike for all of them.
 */
#include "core/remote/xml_parse_error.h"

namespace quorvane {
namespace {

// Payloads may quote tag names taken from a hostile body: keep the description on one line.
std::string oneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, and
  // accented letters would turn into "?".
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

std::string describe(XMLParseError::Case errorCase, const std::string& first, const std::string& second) {
  switch (errorCase) {
    case XMLParseError::Case::unexpectedEnd: return "XMLParseError.unexpectedEnd(\"" + oneLine(first) + "\")";
    case XMLParseError::Case::malformed: return "XMLParseError.malformed(\"" + oneLine(first) + "\")";
    case XMLParseError::Case::mismatchedTag:
      return "XMLParseError.mismatchedTag(expected: \"" + oneLine(first) + "\", found: \"" + oneLine(second) + "\")";
    case XMLParseError::Case::notUTF8: return "XMLParseError.notUTF8";
    case XMLParseError::Case::noRootElement: return "XMLParseError.noRootElement";
  }
  return "XMLParseError";
}

}  // namespace

// The base is initialised first, so describe() reads both strings before they are moved into the
// members.
XMLParseError::XMLParseError(Case errorCase, std::string first, std::string second)
    : Error(describe(errorCase, first, second)), case_(errorCase), first_(std::move(first)), second_(std::move(second)) {}

XMLParseError XMLParseError::unexpectedEnd(std::string phrase) { return {Case::unexpectedEnd, std::move(phrase), ""}; }
XMLParseError XMLParseError::malformed(std::string phrase) { return {Case::malformed, std::move(phrase), ""}; }
XMLParseError XMLParseError::mismatchedTag(std::string expected, std::string found) {
  return {Case::mismatchedTag, std::move(expected), std::move(found)};
}
XMLParseError XMLParseError::notUTF8() { return {Case::notUTF8, "", ""}; }
XMLParseError XMLParseError::noRootElement() { return {Case::noRootElement, "", ""}; }

}  // namespace quorvane
