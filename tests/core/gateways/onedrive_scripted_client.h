// Fixtures of the OneDrive tests: an inner HTTP client that answers from a script and keeps
// every request it saw, a fixed clock, a token provider that counts its calls and a sleeper
// that only records the waits it was asked for.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/gateways/onedrive_gateway.h"
#include "core/memos/wall_clock.h"
#include "support/temp_dir.h"

namespace quorvane::onedrive_testing {

inline Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

inline HTTPResponse reply(int status, std::string body = "", HTTPHeaders headers = {}) {
  return HTTPResponse(status, std::move(headers), std::move(body));
}

// Answers with the queued replies in order; once they run out, with `handler` when one is set.
class OneDriveScriptedClient final : public HTTPClient {
 public:
  std::deque<HTTPResponse> replies;
  std::function<HTTPResponse(const HTTPRequest&)> handler;
  std::vector<HTTPRequest> requests;
  std::vector<std::filesystem::path> downloads;

  HTTPResponse send(const HTTPRequest& request) override {
    requests.push_back(request);
    if (!replies.empty()) {
      HTTPResponse next = std::move(replies.front());
      replies.pop_front();
      return next;
    }
    if (handler) return handler(request);
    throw std::logic_error("unscripted request " + request.url.string());
  }

  // As the curl client does: a success body goes into the file, any other leaves it alone.
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) override {
    downloads.push_back(destination);
    HTTPResponse answer = send(request);
    if (answer.isSuccess()) {
      testing::writeFile(destination, answer.body);
      answer.body.clear();
    }
    return answer;
  }

  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const HTTPRequest& request : requests) out.push_back(request.url.string());
    return out;
  }
};

class OneDriveFixedClock final : public WallClock {
 public:
  explicit OneDriveFixedClock(double seconds) : value(Date::fromSeconds(seconds)) {}
  Date now() const override { return value; }
  Date value;
};

// "cached" for a plain call, "fresh1", "fresh2"… for each call that asks for a refresh.
class OneDriveCountingTokens final : public AccessTokenProvider {
 public:
  std::vector<bool> calls;
  std::string accessToken(bool refreshing) override {
    calls.push_back(refreshing);
    if (!refreshing) return "cached";
    return "fresh" + std::to_string(++refreshes_);
  }

 private:
  int refreshes_ = 0;
};

class OneDriveRecordingSleeper final : public OneDriveGateway::Sleeper {
 public:
  std::vector<double> waits;
  void sleep(double seconds) override { waits.push_back(seconds); }
};

}  // namespace quorvane::onedrive_testing
