/*
 * Plays the server side of the share protocol from memory, so that client tests can upload, look
 * up, download and cancel without a real host. A POST files a record in stored_ under a fresh
 * code, and the later requests find, read or erase that record, so a test has to upload before
 * they can succeed. An override is asked first; after it the path and method choose the branch,
 * and 404 answers what is left. mutex_ guards the records and both hooks.
 */
#include "client/share/tests/fake_share_service.h"

namespace raz::client::share::testing {
namespace {

using net::testing::ServerReply;
using net::testing::ServerRequest;

// The value comes back as sent, without percent-decoding. A missing key and an empty value both
// give "", and the first match wins.
std::string query_value(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string rest = target.substr(q + 1);
  // The bound includes the end: after a trailing '&', as in "code=A&", start is 7, the size of the
  // string, and substr still gives an empty pair there.
  for (std::size_t start = 0; start <= rest.size();) {
    auto amp = rest.find('&', start);
    std::string pair = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return {};
}

// The parts of a multipart body by their names.
std::map<std::string, std::string> multipart(const std::string& body, const std::string& content_type) {
  std::map<std::string, std::string> parts;
  auto b = content_type.find("boundary=");
  if (b == std::string::npos) return parts;
  // The boundary runs to the end of the header, so it must be the last parameter and unquoted.
  std::string delimiter = "--" + content_type.substr(b + 9);
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;
    auto headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string::npos) break;
    std::string headers = body.substr(pos, headers_end - pos);
    // The line break before a delimiter belongs to the delimiter, so a part's own final newline
    // stays in its data and an empty part gives "".
    auto next = body.find("\r\n" + delimiter, headers_end + 4);
    if (next == std::string::npos) break;
    // The first match counts, so name has to come before filename, which contains the same text.
    auto n = headers.find("name=\"");
    if (n != std::string::npos) {
      auto end = headers.find('"', n + 6);
      parts[headers.substr(n + 6, end - n - 6)] = body.substr(headers_end + 4, next - headers_end - 4);
    }
    // Skips only the line break, leaving pos on the delimiter that the loop steps over next.
    pos = next + 2;
  }
  return parts;
}

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

ServerReply FakeShareService::answer(const ServerRequest& r) {
  // Held until the reply is built, hooks included, so a hook must not call stored(),
  // override_with() or edit_info(): they lock the same mutex.
  std::unique_lock lock(mutex_);
  if (override_) {
    if (auto replaced = override_(r)) return *replaced;
  }
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (path == "/share" && r.method == "POST") {
    auto parts = multipart(r.body, r.headers.count("content-type") ? r.headers.at("content-type") : "");
    // The counter picks the fifth character: the first upload gets ABCD2345, the second ABCD3345.
    // The ninth gets ABCD2345 again and replaces the first record.
    std::string code = "ABCD" + std::string(1, "23456789"[next_ % 8]) + "345";
    ++next_;
    Stored s{parts["requestId"], parts["name"],
             r.headers.count("x-share-request-key") ? r.headers.at("x-share-request-key") : "",
             r.headers.count("x-share-encryption-key") ? r.headers.at("x-share-encryption-key") : "", parts["file"]};
    stored_[code] = s;
    return ServerReply{.status = 201,
                       .headers = {{"Content-Type", "application/json"}},
                       .body = "{\"code\":\"" + code + "\",\"name\":" + json_text(s.name) + ",\"size\":" +
                               std::to_string(s.package.size()) + ",\"expiresAt\":\"" + expires_at + "\"}"};
  }
  if (path == "/share" && r.method == "GET") {
    auto it = stored_.find(query_value(r.target, "code"));
    if (it == stored_.end()) return ServerReply{.status = 404, .body = "{}"};
    const Stored& s = it->second;
    // Size and hash are worked out from the stored bytes, so they match the download unless
    // edit_info_ changes the text.
    std::string info = "{\"name\":" + json_text(s.name) + ",\"size\":" + std::to_string(s.package.size()) +
                       ",\"sha256\":\"" + sha256_hex(s.package) + "\",\"download\":{\"url\":\"https://" +
                       default_endpoints().download_hosts[0] + "/shares/" + it->first +
                       "/package.zip\",\"headers\":{\"Authorization\":\"OSS sig\",\"x-oss-date\":\"now\","
                       "\"x-oss-content-sha256\":\"UNSIGNED\",\"x-oss-security-token\":\"token\"}},"
                       "\"encryption\":{\"algorithm\":\"AES-256-GCM\",\"key\":" +
                       json_text(s.encryption_key) + "}}";
    if (edit_info_) edit_info_(info);
    return ServerReply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = info};
  }
  if (path.starts_with("/shares/") && path.ends_with("/package.zip") && r.method == "GET") {
    // Cuts off "/shares/" (8) and "/package.zip" (12): a path of 28 characters leaves the 8 of the
    // code.
    std::string code = path.substr(8, path.size() - 8 - 12);
    auto it = stored_.find(code);
    if (it == stored_.end() || !r.headers.count("authorization")) return ServerReply{.status = 403};
    return ServerReply{.status = 200, .body = it->second.package};
  }
  if (path == "/share" && r.method == "DELETE") {
    auto it = stored_.find(query_value(r.target, "code"));
    if (it == stored_.end()) return ServerReply{.status = 404};
    // Both the key and the request id must match the upload; otherwise the record stays and the
    // answer is 403.
    if (!r.headers.count("x-share-request-key") || r.headers.at("x-share-request-key") != it->second.request_key ||
        query_value(r.target, "requestId") != it->second.request_id)
      return ServerReply{.status = 403};
    stored_.erase(it);
    return ServerReply{.status = 204};
  }
  return ServerReply{.status = 404};
}

}  // namespace raz::client::share::testing
