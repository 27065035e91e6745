// A Microsoft Graph drive kept in memory, answering the requests the OneDrive gateway sends on
// the application folder: item metadata by path, children in short pages chained by
// "@odata.nextLink", content GET, simple PUT upload, folder creation, delete and move, each item
// with an id and an eTag in Graph's quoted "{id},version" form; content may be served, as Graph
// does, through a redirect to a download address on another host. Anything else it is sent is
// answered 400 and recorded in `unexpected`, so a test can tell that nothing outside this subset
// was asked for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/http/http_client.h"
#include "core/remote/nextcloud_endpoints.h"
#include "support/temp_dir.h"

namespace quorvane::onedrive_testing {

class FakeGraph final : public HTTPClient {
 public:
  struct Item {
    bool folder = false;
    std::string content;
    std::string id;
    int version = 1;
  };

  static constexpr const char* kRoot = "https://graph.example/v1.0";
  // Where content is served when `redirectsContent`: another host, as Graph does.
  static constexpr const char* kDownloads = "https://files.download.example";
  // Small, so that a vault's folders take several pages.
  static constexpr size_t kPageSize = 2;

  FakeGraph() { items_[""] = Item{true, "", newID(), 1}; }

  // Vault path ("" for the application folder, else "/a/b") → item.
  const std::map<std::string, Item>& items() const { return items_; }
  std::vector<std::string> unexpected;
  int contentUploads = 0;  // PUT …/content
  int changes = 0;         // every request that created, replaced, moved or deleted an item
  int pagesFollowed = 0;   // children pages fetched through "@odata.nextLink"
  bool redirectsContent = false;  // content GETs answered 302 to the download host
  int redirectedDownloads = 0;    // content served by the download host

  HTTPResponse send(const HTTPRequest& request) override {
    const auto authorization = request.headers.find("Authorization");
    // The download host of redirected content: the address alone grants access, and a bearer
    // token sent here would leak Graph's credentials to another host.
    if (request.url.string().rfind(std::string(kDownloads) + "/", 0) == 0) {
      if (authorization != request.headers.end() || request.method != HTTPRequest::Method::get)
        return refuse(request, 400);
      for (const auto& [path, item] : items_) {
        if (item.folder || request.url.path() != "/content/" + item.id) continue;
        ++redirectedDownloads;
        return HTTPResponse(200, {{"Content-Type", "application/octet-stream"}}, item.content);
      }
      return answer(404);
    }
    if (authorization == request.headers.end() || !authorization->second.starts_with("Bearer "))
      return refuse(request, 401);
    const std::string prefix = "/v1.0/me/drive/special/approot";
    const std::string& raw = request.url.path();
    if (request.url.string().rfind(std::string(kRoot) + "/", 0) != 0 || raw.rfind(prefix, 0) != 0)
      return refuse(request, 400);
    // "approot", or "approot:/encoded/path:", then a suffix such as "/content".
    std::string path, suffix = raw.substr(prefix.size());
    if (suffix.starts_with(':')) {
      const size_t close = suffix.find(':', 1);
      if (close == std::string::npos) return refuse(request, 400);
      path = NextcloudEndpoints::decodePath(suffix.substr(1, close - 1));
      suffix = suffix.substr(close + 1);
    }
    const std::string query = request.url.query().value_or("");
    using Method = HTTPRequest::Method;

    if (request.method == Method::get && suffix.empty()) return itemAnswer(path);
    if (request.method == Method::get && suffix == "/children") return children(path, query);
    if (request.method == Method::get && suffix == "/content") {
      const auto item = items_.find(path);
      if (item == items_.end()) return answer(404);
      if (item->second.folder) return answer(400);
      if (redirectsContent)
        return HTTPResponse(302, {{"Location", std::string(kDownloads) + "/content/" + item->second.id + "?tempauth=x"}}, "");
      return HTTPResponse(200, {{"Content-Type", "application/octet-stream"}}, item->second.content);
    }
    if (request.method == Method::put && suffix == "/content") return upload(request, path, query);
    if (request.method == Method::post && suffix == "/children") return createFolder(request, path);
    if (request.method == Method::delete_ && suffix.empty()) return remove(request, path);
    if (request.method == Method::patch && suffix.empty()) return move(request, path);
    return refuse(request, 400);
  }

  // As the curl client does: a success body goes into the file, any other leaves it alone.
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) override {
    HTTPResponse answer = send(request);
    if (answer.isSuccess()) {
      testing::writeFile(destination, answer.body);
      answer.body.clear();
    }
    return answer;
  }

  // The quoted form Graph reports, "\"{id},version\"".
  static std::string eTag(const Item& item) { return "\"{" + item.id + "}," + std::to_string(item.version) + "\""; }

 private:
  static HTTPResponse answer(int status, const json::Object& body = json::Object::object()) {
    return HTTPResponse(status, {{"Content-Type", "application/json"}}, json::write(body, json::Style{}));
  }
  HTTPResponse refuse(const HTTPRequest& request, int status) {
    unexpected.push_back(request.url.string());
    return answer(status);
  }

  std::string newID() { return "0A1B2C3D" + std::to_string(++lastID_); }

  static std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
  static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  json::Object describe(const std::string& path, const Item& item) const {
    json::Object out = json::Object::object();
    out["id"] = item.id;
    out["name"] = path.empty() ? "Quorvane" : nameOf(path);
    out["eTag"] = eTag(item);
    out["lastModifiedDateTime"] = "2026-03-10T09:00:0" + std::to_string(item.version % 10) + "Z";
    if (item.folder) {
      out["size"] = 0;
      out["folder"] = json::Object{{"childCount", directChildren(path).size()}};
    } else {
      out["size"] = item.content.size();
      out["file"] = json::Object{{"mimeType", "application/octet-stream"}};
    }
    return out;
  }

  std::vector<std::string> directChildren(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& [candidate, item] : items_)
      if (!candidate.empty() && parentOf(candidate) == path) out.push_back(candidate);
    return out;
  }

  HTTPResponse itemAnswer(const std::string& path) const {
    const auto item = items_.find(path);
    return item == items_.end() ? answer(404) : answer(200, describe(path, item->second));
  }

  HTTPResponse children(const std::string& path, const std::string& query) {
    const auto item = items_.find(path);
    if (item == items_.end()) return answer(404);
    if (!item->second.folder) return answer(400);
    size_t start = 0;
    if (const size_t token = query.find("$skiptoken="); token != std::string::npos) {
      start = std::stoul(query.substr(token + 11));
      ++pagesFollowed;
    }
    const std::vector<std::string> all = directChildren(path);
    json::Object page = json::Object::object();
    page["value"] = json::Object::array();
    for (size_t i = start; i < all.size() && i < start + kPageSize; ++i)
      page["value"].push_back(describe(all[i], items_.at(all[i])));
    if (start + kPageSize < all.size()) {
      page["@odata.nextLink"] = itemBase(path) + "/children?$skiptoken=" + std::to_string(start + kPageSize);
    }
    return answer(200, page);
  }

  static std::string itemBase(const std::string& path) {
    std::string base = std::string(kRoot) + "/me/drive/special/approot";
    if (!path.empty()) base += ":" + NextcloudEndpoints::encodePath(path) + ":";
    return base;
  }

  // An "If-Match" condition: absent, or the item's current eTag.
  bool conditionHolds(const HTTPRequest& request, const std::string& path) const {
    const auto ifMatch = request.headers.find("If-Match");
    if (ifMatch == request.headers.end()) return true;
    const auto item = items_.find(path);
    return item != items_.end() && ifMatch->second == eTag(item->second);
  }

  // Path-based uploads create the missing folders above the file, as Graph does.
  void createParents(const std::string& path) {
    for (std::string parent = parentOf(path); !parent.empty(); parent = parentOf(parent))
      if (!items_.contains(parent)) items_[parent] = Item{true, "", newID(), 1};
  }

  HTTPResponse upload(const HTTPRequest& request, const std::string& path, const std::string& query) {
    ++contentUploads;
    if (path.empty()) return answer(400);
    if (!conditionHolds(request, path)) return answer(412);
    auto existing = items_.find(path);
    if (existing != items_.end()) {
      if (existing->second.folder) return answer(409);
      if (query.find("conflictBehavior=fail") != std::string::npos) return answer(409);
    }
    for (std::string parent = parentOf(path); !parent.empty(); parent = parentOf(parent))
      if (items_.contains(parent) && !items_.at(parent).folder) return answer(409);
    createParents(path);
    ++changes;
    const bool created = existing == items_.end();
    Item& item = items_[path];
    if (created) item.id = newID();
    else ++item.version;
    item.content = request.body.bytes();
    return answer(created ? 201 : 200, describe(path, item));
  }

  HTTPResponse createFolder(const HTTPRequest& request, const std::string& parent) {
    const json::Value body = json::parse(request.body.bytes());
    const std::string name = body.at("name").get<std::string>();
    if (!body.contains("folder") || name.empty() || name.find('/') != std::string::npos) return answer(400);
    const auto folder = items_.find(parent);
    if (folder == items_.end() || !folder->second.folder) return answer(404);
    const std::string path = parent + "/" + name;
    if (items_.contains(path)) {
      if (body.value("@microsoft.graph.conflictBehavior", "") == "fail") return answer(409);
      return itemAnswer(path);
    }
    ++changes;
    items_[path] = Item{true, "", newID(), 1};
    return answer(201, describe(path, items_[path]));
  }

  void eraseTree(const std::string& path) {
    std::erase_if(items_,
                  [&](const auto& entry) { return entry.first == path || entry.first.starts_with(path + "/"); });
  }

  HTTPResponse remove(const HTTPRequest& request, const std::string& path) {
    if (path.empty()) return answer(403);
    if (!items_.contains(path)) return answer(404);
    if (!conditionHolds(request, path)) return answer(412);
    ++changes;
    eraseTree(path);
    return HTTPResponse(204, {}, "");
  }

  HTTPResponse move(const HTTPRequest& request, const std::string& path) {
    if (path.empty() || !items_.contains(path)) return answer(404);
    const json::Value body = json::parse(request.body.bytes());
    const std::string parentID = body.at("parentReference").at("id").get<std::string>();
    const std::string name = body.at("name").get<std::string>();
    std::string parent;
    bool found = false;
    for (const auto& [candidate, item] : items_)
      if (item.id == parentID && item.folder) parent = candidate, found = true;
    if (!found) return answer(400);
    const std::string target = parent + "/" + name;
    if (target == path) return itemAnswer(path);
    if (target.starts_with(path + "/")) return answer(400);
    if (items_.contains(target)) {
      if (request.url.query().value_or("").find("conflictBehavior=replace") == std::string::npos) return answer(409);
      eraseTree(target);
    }
    ++changes;
    std::map<std::string, Item> moved;
    for (auto entry = items_.begin(); entry != items_.end();) {
      if (entry->first == path || entry->first.starts_with(path + "/")) {
        moved[target + entry->first.substr(path.size())] = std::move(entry->second);
        entry = items_.erase(entry);
      } else {
        ++entry;
      }
    }
    ++moved[target].version;
    items_.merge(moved);
    return answer(200, describe(target, items_.at(target)));
  }

  std::map<std::string, Item> items_;
  int lastID_ = 0;
};

}  // namespace quorvane::onedrive_testing
