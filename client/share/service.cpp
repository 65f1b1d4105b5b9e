/*
 * Sends the share service's requests (upload, look-up, download, cancel) and turns replies and
 * failures into the messages of the header. Callbacks inspect the reply while it arrives and end
 * the transfer by returning a failure; they leave the reason in locals such as stop, status and
 * head_seen. Those locals are read after send returns and before its own error, since a deliberate
 * stop also makes send fail. They are captured by reference, so no callback may run after send
 * returns. A DownloadInfo from fetch_share_info feeds download_share_package, which runs
 * check_download_request on it before sending.
 */
#include "client/share/service.h"

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "client/share/names.h"

#ifndef RAZ_SHARE_API_HOST
// A build can define this macro and the next one to use other hosts.
#define RAZ_SHARE_API_HOST "share.raz.example"
#endif
#ifndef RAZ_SHARE_BUCKET_HOST
#define RAZ_SHARE_BUCKET_HOST "raz-share.oss.example"
#endif

namespace raz::client::share {
namespace {

// What stopped a transfer on purpose, so that it is not taken for a
// network failure.
enum class Stop { none, status, too_large };

std::string form_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that the shift below cannot give a negative index. "a b/c"
  // becomes "a+b%2Fc", as '/' is 0x2F; a multi-byte UTF-8 character is escaped byte by byte.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool accepted_2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

const ShareEndpoints& default_endpoints() {
  // The API host is also listed as a download host. The object is built on the first call and
  // lives until the program ends, so the reference can be kept.
  static const ShareEndpoints endpoints{RAZ_SHARE_API_HOST, {RAZ_SHARE_BUCKET_HOST, RAZ_SHARE_API_HOST}};
  return endpoints;
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // These are the token characters of HTTP; a space, a colon or a line break makes the name
    // invalid.
    bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool is_header_value(std::string_view value) {
  // CR and LF would end the header line early. Tab, bytes from 0x80 up and an empty value pass.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

base::Error share_status_error(long status) {
  switch (status) {
    case 429: return base::Error(std::string(kTooManyRequests));
    case 413: return base::Error(std::string(kShareTooLarge));
    case 404: return base::Error(std::string(kShareGone));
    // Also reached by 5xx, by redirects, and by success codes that a caller does not accept, such
    // as 204 in fetch_share_info.
    default: return base::Error(std::string(kServiceFailed));
  }
}

base::Result<UploadedShare> upload_share_package(const PreparedShare& share, const ClientFactory& make_client,
                                                 const ShareEndpoints& endpoints) {
  // An oversized package is refused without being read whole.
  int err = 0;
  auto sealed = base::read_file(share.folder.path() / kSealedPackageFile,
                                {.max_bytes = kMaxSealedSize, .too_large = kUploadTooLarge, .err = &err});
  // A set err is a system failure and is reported by its errno text. With err still 0, the error
  // from read_file goes on to the caller through RAZ_TRY below.
  if (!sealed && err != 0) return base::fail(std::string(std::strerror(err)));
  std::string file = RAZ_TRY(std::move(sealed));

  // The body is not searched for this text; the random UUID is what keeps it from occurring inside
  // the file's bytes.
  std::string boundary = "raz-share-" + uuid_text(uuid_v4_bytes());
  std::string body;
  auto text_part = [&](std::string_view name, std::string_view value) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  };
  text_part("requestId", share.id);
  text_part("name", share.name);
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"package.enc\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n";
  body += file;
  // The line break before a boundary belongs to the delimiter, not to the file; the two dashes
  // after it close the whole body.
  body += "\r\n--" + boundary + "--\r\n";
  file.clear();

  auto client = RAZ_TRY(make_client());
  // The key becomes a header value below, so control characters are refused before the request is
  // built.
  if (!is_header_value(share.request_key)) return base::fail(std::string(kUploadFailed));
  net::Request request;
  request.method = "POST";
  request.url = endpoints.base_address();
  request.headers = {{"X-Share-Request-Key", share.request_key},
                     {"X-Share-Encryption-Key", encode_share_key(share.key)},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  request.body = std::move(body);
  Stop stop = Stop::none;
  long status = 0;
  bool head_seen = false;
  request.on_head = [&](const net::Response& head) -> base::Result<void> {
    head_seen = true;
    status = head.status;
    if (!accepted_2xx(status)) {
      stop = Stop::status;
      // This text does not reach the caller, because stop is tested before the error of send.
      return base::fail("refused");
    }
    return {};
  };
  auto response = client->send(std::move(request));
  if (stop == Stop::status) return base::fail(share_status_error(status));
  // Once the service has accepted the upload, a reply that breaks off is a
  // reply we cannot read, not a package that never arrived.
  if (!response && head_seen)
    return base::fail(base::Error(std::string(kBadServiceData)).caused_by(response.error().to_string()));
  if (!response) return base::fail(std::string(kUploadFailed));
  // Covers a client that returns a response without having called on_head.
  if (!accepted_2xx(response->status)) return base::fail(share_status_error(response->status));
  auto uploaded = protocol::read_json<UploadedShare>(response->body, protocol::ReadPath::text);
  if (!uploaded) return base::fail(base::Error(std::string(kBadServiceData)).caused_by(uploaded.error().to_string()));
  return std::move(*uploaded);
}

base::Result<DownloadInfo> fetch_share_info(const net::HttpClient& client, std::string_view code,
                                            const ShareEndpoints& endpoints) {
  net::Request request;
  request.method = "GET";
  request.url = endpoints.base_address() + "?code=" + form_encode(code);
  Stop stop = Stop::none;
  long status = 0;
  bool head_seen = false;
  std::string body;
  request.on_head = [&](const net::Response& head) -> base::Result<void> {
    head_seen = true;
    status = head.status;
    // Stricter than the other calls: only 200 is taken, as the body has to carry the information.
    if (status != 200) {
      stop = Stop::status;
      return base::fail("refused");
    }
    return {};
  };
  request.on_body = [&](std::string_view piece) -> base::Result<void> {
    // Tested before appending, so the body never grows past the cap: 32,000 bytes held and a piece
    // of 1,000 make 33,000, over 32,768, and the transfer stops.
    if (body.size() + piece.size() > kMaxInfoBody) {
      stop = Stop::too_large;
      return base::fail("too large");
    }
    body.append(piece);
    return {};
  };
  auto response = client.send(std::move(request));
  if (stop == Stop::status) return base::fail(share_status_error(status));
  if (stop == Stop::too_large) return base::fail(std::string(kInfoTooLarge));
  // A head that arrived means the reply broke off later; without one the service was not reached.
  if (!response) return base::fail(std::string(head_seen ? kInfoBroken : kCannotConnect));
  if (response->status != 200) return base::fail(share_status_error(response->status));
  // Parses the text gathered by on_body, not response->body.
  auto info = protocol::read_json<DownloadInfo>(body, protocol::ReadPath::text);
  if (!info) return base::fail(std::string(kInfoInvalid));
  return std::move(*info);
}

bool has_required_headers(const std::map<std::string, std::string>& headers) {
  for (auto name : kDownloadHeaders)
    if (!headers.contains(std::string(name))) return false;
  return true;
}

base::Result<CheckedDownload> check_download_request(const DownloadRequest& request, const ShareEndpoints& endpoints) {
  auto bad_url = [] { return base::fail(std::string(kBadDownloadUrl)); };
  auto url = net::parse_url_parts(request.url);
  if (!url) return bad_url();
  if (url->scheme != "https") return bad_url();
  bool allowed = false;
  // Hosts are compared whole, so a subdomain of a listed host is refused.
  for (const auto& host : endpoints.download_hosts) allowed = allowed || url->host == host;
  if (!allowed) return bad_url();
  if (url->has_credentials || url->port || url->has_query || url->has_fragment) return bad_url();
  // "/shares/x/package.zip" passes; the same path with a trailing slash does not.
  if (!url->path.starts_with("/shares/") || !url->path.ends_with("/package.zip")) return bad_url();

  CheckedDownload checked{std::move(*url), {}};
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    bool known = false;
    for (auto h : kDownloadHeaders) known = known || lower == h;
    if (!known || !is_header_name(name) || !is_header_value(value)) return base::fail(std::string(kBadDownloadHeader));
    // The incoming map treats "Authorization" and "authorization" as two keys. Both become one
    // name here, and the second insertion fails.
    if (!checked.headers.emplace(lower, value).second) return base::fail(std::string(kRepeatedDownloadHeader));
  }
  // With unknown and repeated names already refused, passing this means that exactly the names in
  // kDownloadHeaders are present.
  if (!has_required_headers(checked.headers)) return base::fail(std::string(kMissingDownloadHeader));
  return checked;
}

base::Result<std::string> download_share_package(const net::HttpClient& client, const DownloadInfo& info,
                                                 const ShareEndpoints& endpoints) {
  RAZ_TRY_VOID(check_received_name(info.name));
  if (info.name.find('/') != std::string::npos) return base::fail(std::string(kBadName));
  // Refuses a declared size over the cap before any traffic; on_body applies the same cap to what
  // really arrives.
  if (info.size > kMaxSealedSize) return base::fail(std::string(kShareTooLarge));
  auto checked = RAZ_TRY(check_download_request(info.download, endpoints));

  net::Request request;
  request.method = "GET";
  request.url = checked.url.url;
  for (const auto& [name, value] : checked.headers) request.headers.push_back({name, value});
  Stop stop = Stop::none;
  long status = 0;
  bool head_seen = false;
  std::string body;
  request.on_head = [&](const net::Response& head) -> base::Result<void> {
    head_seen = true;
    status = head.status;
    if (!accepted_2xx(status)) {
      stop = Stop::status;
      return base::fail("refused");
    }
    return {};
  };
  request.on_body = [&](std::string_view piece) -> base::Result<void> {
    // The same as a total above kMaxSealedSize: a package of exactly that size is accepted.
    if (body.size() + piece.size() >= kMaxSealedSize + 1) {
      stop = Stop::too_large;
      return base::fail("too large");
    }
    body.append(piece);
    return {};
  };
  auto response = client.send(std::move(request));
  if (stop == Stop::status) return base::fail(share_status_error(status));
  if (stop == Stop::too_large) return base::fail(std::string(kDownloadTooLarge));
  if (!response) return base::fail(std::string(head_seen ? kDownloadBroken : kDownloadFailed));
  if (!accepted_2xx(response->status)) return base::fail(share_status_error(response->status));
  // The length is compared first, so a short or long body is not hashed. The digests are compared
  // as text, so info.sha256 must use the letter case that sha256_hex produces.
  if (body.size() != info.size || sha256_hex(body) != info.sha256) return base::fail(std::string(kDownloadMismatch));
  return body;
}

base::Result<void> cancel_remote_share(std::string_view code, std::string_view request_id, std::string_view request_key,
                                       const ClientFactory& make_client, const ShareEndpoints& endpoints) {
  if (!is_header_value(request_key)) return base::fail("failed to parse header value");
  auto client = RAZ_TRY(make_client());
  net::Request request;
  request.method = "DELETE";
  request.url = endpoints.base_address() + "?code=" + form_encode(code) + "&requestId=" + form_encode(request_id);
  request.headers = {{"X-Share-Request-Key", std::string(request_key)}};
  long status = 0;
  bool stopped = false;
  request.on_head = [&](const net::Response& head) -> base::Result<void> {
    status = head.status;
    stopped = true;  // the body is never read
    // The status is all that is needed, so the transfer is ended on success too; the failure that
    // send then reports is ignored.
    return base::fail("done");
  };
  auto response = client->send(std::move(request));
  // No head was seen: either send failed, or the client returned a response without calling
  // on_head.
  if (!stopped) {
    if (!response) return base::fail(std::string(kCancelFailed));
    status = response->status;
  }
  if (accepted_2xx(status)) return {};
  // Only cancelling gives 403 a message of its own; share_status_error would report it as a
  // general service failure.
  if (status == 403) return base::fail(std::string(kNotManager));
  return base::fail(share_status_error(status));
}

}  // namespace raz::client::share
