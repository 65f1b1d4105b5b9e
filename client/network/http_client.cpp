// libcurl underneath the application's HTTPS client. One easy handle per
// request: requests run on the blocking pool, several at once, and a handle
// must not be shared between threads.
#include "client/network/http_client.h"

#include "client/network/curl_lazy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace raz::client::net {
namespace {

constexpr std::string_view kRequestFailed = "error sending request for url ({})";
constexpr std::string_view kClientBuildFailed = "无法初始化网络客户端";
constexpr std::string_view kResolveFailed = "dns error";

// The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The parts of an absolute URL the client needs itself: scheme, where the
// user information ends, host and port. Only the shapes the callers send
// (scheme "://" authority) are looked at; anything else is left to curl.
struct Authority {
  std::string scheme;
  std::string host;  // without brackets for IPv6
  std::optional<int> port;
  size_t userinfo_begin = 0, userinfo_end = 0;  // [begin, end) incl. "@", empty when none
  // Stays false on each early return, although the scheme and the user information may already be
  // filled in by then.
  bool ok = false;
};

Authority split_authority(std::string_view url) {
  Authority a;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return a;
  a.scheme = std::string(url.substr(0, sep));
  std::transform(a.scheme.begin(), a.scheme.end(), a.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view auth = url.substr(start, end - start);
  // The last "@" is the divider, so a password that itself holds an "@" still falls wholly inside
  // the user information.
  auto at = auth.rfind('@');
  std::string_view hostport = auth;
  if (at != std::string_view::npos) {
    a.userinfo_begin = start;
    a.userinfo_end = start + at + 1;
    hostport = auth.substr(at + 1);
  }
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return a;
    a.host = std::string(hostport.substr(1, close - 1));
    hostport.remove_prefix(close + 1);
    if (!hostport.empty() && hostport.front() != ':') return a;
  } else {
    auto colon = hostport.rfind(':');
    a.host = std::string(hostport.substr(0, colon));
    hostport = colon == std::string_view::npos ? std::string_view{} : hostport.substr(colon);
  }
  // "host:" with nothing after the colon is accepted and leaves the port unset, just like "host".
  if (!hostport.empty()) {  // ":port"
    hostport.remove_prefix(1);
    if (!hostport.empty()) {
      int p = 0;
      for (char c : hostport) {
        // Testing p before each multiplication keeps it at 655359 or less, so a long run of digits
        // can't overflow the int.
        if (c < '0' || c > '9' || p > 65535) return a;
        p = p * 10 + (c - '0');
      }
      if (p > 65535) return a;
      a.port = p;
    }
  }
  a.ok = !a.host.empty();
  return a;
}

// Expects the lower-case scheme that split_authority makes. Serves both proxy URLs and the port in
// a resolve entry.
int default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 1080;  // socks5, socks5h
}

// The deleters carry the function table because the library is loaded at run time and its free
// functions are reached through that table.
struct SlistDeleter {
  const Curl* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  const Curl* curl;
  void operator()(CURL* c) const { curl->easy_cleanup(c); }
};

// Per-transfer state shared with curl's callbacks.
struct Transfer {
  const Curl* curl = nullptr;
  const Request* request = nullptr;
  CURL* easy = nullptr;
  Response response;
  // Set before on_head runs, so the callback gets one call per final answer; on_header clears it
  // at each new status line.
  bool head_done = false;
  // An error from the request's own callbacks. Curl's callbacks can return no more than a number,
  // so the error waits here and send reports it in place of curl's code.
  std::optional<base::Error> callback_error;

  // Called once the headers of the final answer are in.
  bool finish_head() {
    if (head_done) return true;
    head_done = true;
    // Read before on_head is called, so the callback sees the status together with the headers;
    // the body is still empty then.
    curl->get_long(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (request->on_head) {
      auto r = request->on_head(response);
      if (!r) {
        callback_error = std::move(r).error();
        return false;
      }
    }
    return true;
  }
};

// Curl passes one header line per call, line ending included, and takes any return value other
// than the full byte count as an order to stop.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100 Continue) or the final one.
    t->response.headers.clear();
    t->head_done = false;
    return n;
  }
  if (line.empty()) {
    long code = 0;
    t->curl->get_long(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;  // interim; the final answer follows
    // The blank line ends the head. Returning 0 makes curl give up the transfer, and send then
    // finds the reason in callback_error.
    return t->finish_head() ? n : 0;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Repeated names are all kept, in order; Response::header picks among them.
  t->response.headers.push_back(Header{std::string(name), std::string(value)});
  return n;
}

// Settles the head first, so on_head comes before any on_body call. A piece then goes either to
// on_body or into response.body, not to both.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->finish_head()) return CURL_WRITEFUNC_ERROR;
  if (t->request->on_body) {
    auto r = t->request->on_body(std::string_view(data, n));
    if (!r) {
      t->callback_error = std::move(r).error();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

// Curl calls this regularly during a transfer, also while no data moves, and a nonzero result
// aborts it. That is how a flag set on another thread ends the blocking call.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->request->cancelled && t->request->cancelled->load() ? 1 : 0;
}

}  // namespace

std::string redact_url(std::string_view url) {
  auto a = split_authority(url);
  std::string out(url);
  if (a.userinfo_end > a.userinfo_begin) out.erase(a.userinfo_begin, a.userinfo_end - a.userinfo_begin);
  return out;
}

// Searches from the back, so the last of several equal names wins. The view points into this
// Response and lasts no longer than its header entry.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->name, name)) return std::string_view(it->value);
  return std::nullopt;
}

struct HttpClient::Impl {
  ClientOptions options;
};

// libcurl is loaded by the first request, not here: a client may be made
// long before its first request, or never send one.
HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>(Impl{std::move(options)})) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

// Sets up a fresh handle, runs the transfer on the calling thread and turns the outcome into a
// Response or an error. `request` is taken by value and stays alive until the return, which
// matters because curl and Transfer hold pointers into it.
base::Result<Response> HttpClient::send(Request request) const {
  const ClientOptions& opt = impl_->options;
  const std::string shown_url = redact_url(request.url);
  auto request_error = [&](std::string cause) {
    return base::fail(base::Error(fmt::format(fmt::runtime(kRequestFailed), shown_url)).caused_by(std::move(cause)));
  };

  auto loaded = net::curl();
  if (!loaded) return base::fail(std::move(loaded).error());
  const Curl& curl = **loaded;
  std::unique_ptr<CURL, EasyDeleter> holder(curl.easy_init(), EasyDeleter{&curl});
  if (!holder) return base::fail(std::string(kClientBuildFailed));
  CURL* easy = holder.get();
  Transfer t;
  t.curl = &curl;
  t.request = &request;
  t.easy = easy;
  // Starts empty, so that its first byte tells after the transfer whether curl wrote a message.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl.set_buffer(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl.set_text(easy, CURLOPT_URL, request.url.c_str());
  curl.set_text(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.set_long(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would not work with transfers on several
  // threads.
  curl.set_long(easy, CURLOPT_NOSIGNAL, 1L);
  curl.set_long(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
  // Covers the whole transfer, connecting included, so the time spent streaming a long body
  // through on_body counts as well.
  curl.set_long(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.total_timeout.count()));
  // This is the lowest version accepted; a newer one can still be negotiated.
  curl.set_long(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl.set_callback(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl.set_data(easy, CURLOPT_HEADERDATA, &t);
  curl.set_callback(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl.set_data(easy, CURLOPT_WRITEDATA, &t);
  // Curl calls the progress function just when NOPROGRESS is off; without this line `cancelled`
  // would go unread.
  curl.set_long(easy, CURLOPT_NOPROGRESS, 0L);
  curl.set_callback(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.set_data(easy, CURLOPT_XFERINFODATA, &t);
  // Keeps the proxy's answer to CONNECT away from on_header, where its blank line would run
  // on_head before the real answer arrived.
  curl.set_long(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // The proxy is always set, "" meaning direct, and NOPROXY is emptied, so
  // curl never falls back on the *_proxy variables of the environment.
  std::string proxy;
  if (opt.proxy) {
    if (auto p = opt.proxy(request.url)) proxy = *p;
  }
  curl.set_text(easy, CURLOPT_NOPROXY, "");
  curl.set_text(easy, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty()) {
    auto pa = split_authority(proxy);
    // curl's own default for a proxy without a port is 1080 whatever its
    // scheme; an http or https proxy URL written without one means 80 or 443.
    if (pa.ok && !pa.port) curl.set_long(easy, CURLOPT_PROXYPORT, static_cast<long>(default_port(pa.scheme)));
    curl.set_long(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    // An https request goes through a CONNECT tunnel, while a plain http one is handed to the
    // proxy to forward. SOCKS proxies have no such choice.
    if (pa.scheme == "http" || pa.scheme == "https")
      curl.set_long(easy, CURLOPT_HTTPPROXYTUNNEL, request.url.starts_with("https") ? 1L : 0L);
  }

  Slist resolve_list(nullptr, SlistDeleter{&curl});
  if (opt.resolve && proxy.empty()) {
    auto a = split_authority(request.url);
    // Literal addresses need no lookup: a colon marks IPv6, and a host of digits and dots alone is
    // taken as IPv4.
    if (a.ok && a.host.find(':') == std::string::npos &&
        !std::all_of(a.host.begin(), a.host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
      auto addrs = opt.resolve(a.host);
      if (!addrs)
        return request_error(base::Error(std::string(kResolveFailed)).caused_by(addrs.error().to_string()).to_string());
      if (addrs->empty()) return request_error(std::string(kResolveFailed));
      std::string entry = fmt::format("{}:{}:", a.host, a.port.value_or(default_port(a.scheme)));
      for (size_t i = 0; i < addrs->size(); ++i) {
        if (i) entry += ',';
        const std::string& ad = (*addrs)[i];
        entry += ad.find(':') != std::string::npos ? "[" + ad + "]" : ad;
      }
      // Curl then connects to these addresses without a lookup of its own, while the Host header
      // and the certificate check still use the name from the URL. Curl doesn't copy the list, so
      // resolve_list must outlive the transfer.
      resolve_list.reset(curl.slist_append(nullptr, entry.c_str()));
      curl.set_list(easy, CURLOPT_RESOLVE, resolve_list.get());
    }
  }

#ifdef RAZ_TEST_SEAMS
  if (!opt.ca_file.empty()) {
    curl.set_text(easy, CURLOPT_CAINFO, opt.ca_file.c_str());
    curl.set_text(easy, CURLOPT_PROXY_CAINFO, opt.ca_file.c_str());
  }
  Slist connect_to(nullptr, SlistDeleter{&curl});
  for (const auto& c : opt.connect_to) connect_to.reset(curl.slist_append(connect_to.release(), c.c_str()));
  if (connect_to) curl.set_list(easy, CURLOPT_CONNECT_TO, connect_to.get());
#endif

  Slist headers(nullptr, SlistDeleter{&curl});
  for (const auto& h : request.headers) {
    // Curl reads "Name:" with nothing after it as an order to drop the header; "Name;" is its form
    // for sending one with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // Appending to a non-empty list returns the same head, so without release() the reset would
    // free the very list it is about to keep.
    headers.reset(curl.slist_append(headers.release(), line.c_str()));
  }
  // For larger bodies curl would add "Expect: 100-continue" and wait for the server's go-ahead; an
  // empty entry removes that header.
  if (!request.body.empty()) headers.reset(curl.slist_append(headers.release(), "Expect:"));
  if (headers) curl.set_list(easy, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    curl.set_long(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells curl that no body follows; with HEAD set as a custom method it would wait for the
    // announced length.
    curl.set_long(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl.set_text(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty()) {
    // The explicit size lets the body contain zero bytes. Curl reads the data in place, without a
    // copy, from `request`.
    curl.set_offset(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl.set_text(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode rc = curl.easy_perform(easy);
  // Checked before rc: after a callback stopped the transfer, curl's code says merely that writing
  // failed.
  if (t.callback_error) return base::fail(std::move(*t.callback_error));
  if (rc != CURLE_OK) {
    // The buffer holds the details of this failure; the general text for the code is the fallback
    // when curl left it empty.
    std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl.easy_strerror(rc));
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
    if (rc == CURLE_OPERATION_TIMEDOUT) cause = "operation timed out: " + cause;
    return request_error(redact_url(cause));
  }
  // An answer without a body never reached the write callback.
  if (!t.finish_head()) return base::fail(std::move(*t.callback_error));
  return std::move(t.response);
}

}  // namespace raz::client::net
