// XMLParseError: why an XML body could not be read. The payloads are French phrases naming
// the fault; the error has no user text of its own.
#pragma once

#include <string>

#include "core/common/error.h"

namespace quorvane {

class XMLParseError : public Error {
 public:
  enum class Case { unexpectedEnd, malformed, mismatchedTag, notUTF8, noRootElement };

  static XMLParseError unexpectedEnd(std::string phrase);
  static XMLParseError malformed(std::string phrase);
  static XMLParseError mismatchedTag(std::string expected, std::string found);
  static XMLParseError notUTF8();
  static XMLParseError noRootElement();

  Case errorCase() const { return case_; }
  // The phrase of unexpectedEnd and malformed, the expected tag of mismatchedTag.
  const std::string& phrase() const { return first_; }
  const std::string& expected() const { return first_; }
  const std::string& found() const { return second_; }

  friend bool operator==(const XMLParseError& a, const XMLParseError& b) {
    return a.case_ == b.case_ && a.first_ == b.first_ && a.second_ == b.second_;
  }

 private:
  XMLParseError(Case errorCase, std::string first, std::string second);

  Case case_;
  std::string first_;
  std::string second_;
};

}  // namespace quorvane
