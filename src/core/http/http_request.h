// HTTPRequest: one request to a remote server as a plain value, independent of the transport
// that carries it (curl, or a gateway standing in for a server).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/url.h"

namespace quorvane {

// Header fields by name. Request names keep the case their builder gave them; the map holds
// one value per exact name, so names differing only in case are two headers.
using HTTPHeaders = std::map<std::string, std::string>;

struct HTTPRequest {
  // The only methods a request can express.
  enum class Method { get, put, post, delete_, propfind, report, mkcol, move, patch };

  // What follows the headers.
  class Body {
   public:
    enum class Kind { data, file, none };

    // Bytes held in memory.
    static Body data(std::string bytes);
    // The content of a local file, which the transport reads itself so that large uploads
    // never pass through memory.
    static Body file(std::filesystem::path path);
    static Body none();

    Kind kind() const { return kind_; }
    // The bytes of a `data` body; empty for the other kinds.
    const std::string& bytes() const { return bytes_; }
    // The path of a `file` body; empty for the other kinds.
    const std::filesystem::path& filePath() const { return path_; }

    // Same kind and equal payload: `data` of no bytes is not `none`.
    friend bool operator==(const Body&, const Body&) = default;

   private:
    Body(Kind kind, std::string bytes, std::filesystem::path path)
        : kind_(kind), bytes_(std::move(bytes)), path_(std::move(path)) {}

    Kind kind_;
    std::string bytes_;
    std::filesystem::path path_;
  };

  HTTPRequest(Method method, Url url, HTTPHeaders headers, Body body)
      : method(method), url(std::move(url)), headers(std::move(headers)), body(std::move(body)) {}

  // A copy in which every given header is set: a name already present (exact, case-sensitive
  // comparison) gets the new value, any other name is added. This request is not changed.
  HTTPRequest adding(const HTTPHeaders& extraHeaders) const;

  friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;

  Method method;
  Url url;  // absolute, query included
  HTTPHeaders headers;
  Body body;
};

// The method's name on the wire: "GET", "PROPFIND"…
std::string_view rawValue(HTTPRequest::Method method);

// The method whose name is exactly `text` (upper case, compared exactly); nothing otherwise.
std::optional<HTTPRequest::Method> methodFromRawValue(std::string_view text);

}  // namespace quorvane
