// HTTPResponse: the final response of one exchange as a plain value. Any status, 4xx and 5xx
// included, is a response; what a status means is the caller's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_request.h"

namespace quorvane {

struct HTTPResponse {
  HTTPResponse(int status, HTTPHeaders headers, std::string body)
      : status(status), headers(std::move(headers)), body(std::move(body)) {}

  // 200 to 299.
  bool isSuccess() const { return status >= 200 && status <= 299; }

  // The value stored under exactly `name`; else the first header, in map order, whose
  // lower-cased name equals the lower-cased `name` (the curl client stores lower-case names,
  // gateways may not); nothing when no name matches.
  std::optional<std::string> header(std::string_view name) const;

  // The body as UTF-8, every ill-formed sequence replaced by U+FFFD; never fails.
  std::string text() const;

  friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;

  int status;
  HTTPHeaders headers;  // by name
  std::string body;     // empty after a download stored it in a file, or when there was none
};

}  // namespace quorvane
