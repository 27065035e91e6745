/*
 * Names an entry and converts it to and from the JSON form. The two conversions must stay in step:
 * a member written only when present has to be read as optional, and the others are required on
 * reading.
 */
#include "core/remote/webdav_entry.h"

namespace quorvane {

std::string WebDAVEntry::filename() const {
  // Trailing slashes are skipped first, so "/a/b/" gives "b" just as "/a/b" does. For "/" nothing
  // is left before end, and the result is empty.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return begin >= end ? std::string() : path.substr(begin, end - begin);
}

json::Object WebDAVEntry::toJSON() const {
  json::Object object = json::Object::object();
  object["href"] = href;
  object["path"] = path;
  object["isCollection"] = isCollection;
  if (etag) object["etag"] = *etag;
  if (contentLength) object["contentLength"] = *contentLength;
  if (lastModified) object["lastModified"] = *lastModified;
  if (fileID) object["fileID"] = *fileID;
  json::Object sums = json::Object::object();
  for (const auto& [algorithm, digest] : checksums) sums[algorithm] = digest;
  // Written even when empty, because fromJSON requires the member.
  object["checksums"] = std::move(sums);
  object["isDeleted"] = isDeleted;
  return object;
}

WebDAVEntry WebDAVEntry::fromJSON(const json::Reader& reader) {
  reader.requireObject();
  WebDAVEntry entry;
  entry.href = reader.member("href").string();
  entry.path = reader.member("path").string();
  entry.isCollection = reader.member("isCollection").boolean();
  entry.etag = reader.optional("etag", json::asString);
  entry.contentLength = reader.optional("contentLength", [](const json::Reader& r) { return r.int64(); });
  entry.lastModified = reader.optional("lastModified", json::asString);
  entry.fileID = reader.optional("fileID", json::asString);
  const json::Reader sums = reader.member("checksums");
  sums.requireObject();
  // The key is added to the coding path so that a decoding error names the faulty checksum.
  for (auto it = sums.value().begin(); it != sums.value().end(); ++it)
    entry.checksums[it.key()] = json::Reader(it.value(), sums.codingPath() + "." + it.key()).string();
  entry.isDeleted = reader.member("isDeleted").boolean();
  return entry;
}

}  // namespace quorvane
