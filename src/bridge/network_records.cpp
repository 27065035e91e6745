/*
 * Converts the `network` member between JSON and the two records the actions work with. Decoding
 * asks for the action name alone and leaves the rest optional, so each action has to test the
 * members it needs. Encoding goes by whether a member is set, not by its value.
 */
#include "bridge/network_records.h"

namespace quorvane {

NetworkRequest NetworkRequest::decode(const json::Reader& reader) {
  NetworkRequest request;
  request.action = reader.member("action").string();
  request.server = reader.optional("server", json::asString);
  request.login = reader.optional("login", json::asString);
  request.password = reader.optional("password", json::asString);
  request.folder = reader.optional("folder", json::asString);
  request.storage = reader.optional("storage", json::asString);
  request.poll = reader.optional("poll", json::asString);
  request.token = reader.optional("token", json::asString);
  request.remoteID = reader.optional("remoteID", json::asString);
  request.account = reader.optional("account", [](const json::Reader& r) { return r.uuid(); });
  request.month = reader.optional("month", json::asString);
  request.paths = reader.optional("paths", [](const json::Reader& r) { return r.array(json::asString); });
  request.calendar = reader.optional("calendar", CalendarWrite::decode);
  return request;
}

json::Object NetworkReply::encode() const {
  json::Object out = json::Object::object();
  if (message) out["message"] = *message;
  if (warning) out["warning"] = *warning;
  if (loginURL) out["loginURL"] = *loginURL;
  if (poll) out["poll"] = *poll;
  if (token) out["token"] = *token;
  if (server) out["server"] = *server;
  if (login) out["login"] = *login;
  if (password) out["password"] = *password;
  // An unset flag is left out, while one set to false is written as false; the same holds for
  // `warning` and `canJoin`.
  if (pending) out["pending"] = *pending;
  if (remoteID) out["remoteID"] = *remoteID;
  if (canJoin) out["canJoin"] = *canJoin;
  // Already in JSON form, so the array goes in whole, unlike the records that need an encode call.
  if (collections) out["collections"] = *collections;
  if (occurrences) out["occurrences"] = *occurrences;
  if (refreshedAt) out["refreshedAt"] = json::dateValue(*refreshedAt);
  return out;
}

}  // namespace quorvane
