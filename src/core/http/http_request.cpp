/*
 * Builds request bodies and copies of requests with extra headers, and translates methods to and
 * from their HTTP names. Both translations search the same table, so they cannot disagree.
 */
#include "core/http/http_request.h"

#include <array>
#include <utility>

namespace quorvane {
namespace {

// A new method needs a row here and a larger array size; without the row, rawValue() returns an
// empty name for it.
constexpr std::array<std::pair<HTTPRequest::Method, std::string_view>, 9> kMethods{{
    {HTTPRequest::Method::get, "GET"},
    {HTTPRequest::Method::put, "PUT"},
    {HTTPRequest::Method::post, "POST"},
    {HTTPRequest::Method::delete_, "DELETE"},
    {HTTPRequest::Method::propfind, "PROPFIND"},
    {HTTPRequest::Method::report, "REPORT"},
    {HTTPRequest::Method::mkcol, "MKCOL"},
    {HTTPRequest::Method::move, "MOVE"},
    {HTTPRequest::Method::patch, "PATCH"},
}};

}  // namespace

HTTPRequest::Body HTTPRequest::Body::data(std::string bytes) { return Body(Kind::data, std::move(bytes), {}); }
HTTPRequest::Body HTTPRequest::Body::file(std::filesystem::path path) { return Body(Kind::file, {}, std::move(path)); }
HTTPRequest::Body HTTPRequest::Body::none() { return Body(Kind::none, {}, {}); }

// An extra header replaces one already stored under the same name; the original request is
// unchanged.
HTTPRequest HTTPRequest::adding(const HTTPHeaders& extraHeaders) const {
  HTTPRequest copy = *this;
  for (const auto& [name, value] : extraHeaders) copy.headers[name] = value;
  return copy;
}

std::string_view rawValue(HTTPRequest::Method method) {
  for (const auto& [candidate, name] : kMethods) {
    if (candidate == method) return name;
  }
  return {};
}

// The comparison is exact, so "get" in lower case finds nothing.
std::optional<HTTPRequest::Method> methodFromRawValue(std::string_view text) {
  for (const auto& [method, name] : kMethods) {
    if (name == text) return method;
  }
  return std::nullopt;
}

}  // namespace quorvane
