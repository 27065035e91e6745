// A transport for the calendar tests that answers from a queue and keeps every request it was
// sent; an empty queue fails as an unreachable server does.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/http/http_client.h"

namespace quorvane::testing {

class QueuedAnswersClient : public HTTPClient {
 public:
  std::deque<HTTPResponse> answers;
  std::vector<HTTPRequest> sent;
  HTTPResponse send(const HTTPRequest& request) override {
    sent.push_back(request);
    if (answers.empty()) throw BridgeError("Serveur introuvable. Vérifiez son adresse et votre connexion.");
    HTTPResponse answer = answers.front();
    answers.pop_front();
    return answer;
  }
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path&) override { return send(request); }
};

inline HTTPResponse answer(int status, std::string body = "", HTTPHeaders headers = {}) {
  return {status, std::move(headers), std::move(body)};
}

}  // namespace quorvane::testing
