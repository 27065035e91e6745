// An HTTPClient whose answers a test scripts by method and remote path; requests without a
// script go to an inner client (a folder gateway) or are answered 404. Every request is logged.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/file_system.h"
#include "core/gateways/folder_gateway.h"
#include "core/http/http_client.h"

namespace quorvane::testing {

class ScriptedClient final : public HTTPClient {
 public:
  using Script = std::function<std::optional<HTTPResponse>(const std::string& method, const std::string& path,
                                                           const HTTPRequest& request)>;

  explicit ScriptedClient(HTTPClient* inner = nullptr) : inner_(inner) {}
  ScriptedClient(const ScriptedClient&) = delete;
  ScriptedClient& operator=(const ScriptedClient&) = delete;

  void script(Script script) {
    const std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  std::vector<std::string> log;  // "METHOD /path"; read only between runs
  std::vector<HTTPRequest> requests;

  HTTPResponse send(const HTTPRequest& request) override {
    if (auto scripted = answer(request)) return *scripted;
    return inner_ ? inner_->send(request) : HTTPResponse(404, {}, "");
  }

  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) override {
    if (auto scripted = answer(request)) {
      if (scripted->isSuccess()) {
        localFileSystem().removeAll(destination);
        localFileSystem().createNewFile(destination, scripted->body);
        scripted->body.clear();
      }
      return *scripted;
    }
    return inner_ ? inner_->download(request, destination) : HTTPResponse(404, {}, "");
  }

  void makeChangesDurable() override {
    if (inner_) inner_->makeChangesDurable();
  }

  static std::string pathOf(const HTTPRequest& request) {
    const std::string decoded = percentDecode(request.url.path()).value_or(request.url.path());
    const size_t at = decoded.find("/remote.php/dav/files/");
    if (at == std::string::npos) return decoded;
    const size_t slash = decoded.find('/', at + 22);
    return slash == std::string::npos ? "/" : decoded.substr(slash);
  }

 private:
  std::optional<HTTPResponse> answer(const HTTPRequest& request) {
    const std::string method(rawValue(request.method));
    const std::string path = pathOf(request);
    // The engine walks folders with several requests in flight: the log is reached from several
    // threads at once. The script runs outside the lock, so requests stay concurrent.
    Script script;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      log.push_back(method + " " + path);
      requests.push_back(request);
      script = script_;
    }
    return script ? script(method, path, request) : std::nullopt;
  }

  HTTPClient* inner_;
  Script script_;
  std::mutex mutex_;
};

}  // namespace quorvane::testing
