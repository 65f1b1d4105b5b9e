// A GStreamer source element for the application's media scheme, loaded by
// the web view's own process: WebKit plays <audio> and <video> through
// GStreamer, which knows no private scheme of ours. The element fetches the
// bytes a media element asks for, range by range, from the loopback bridge
// of the application process (media_bridge.cpp), which answers them with the
// scheme's own responder.
//
// The bridge is named by the environment the web process inherits:
//   RAZ_GST_SOURCE="<scheme> <port> <token>"
// and each request goes to http://127.0.0.1:<port>/<token><path of the URL>.
#include <arpa/inet.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "raz/build_info.h"

namespace {

struct Endpoint {
  std::string scheme;
  int port = 0;
  std::string token;
};

// Read from the environment on each call. Nothing is returned unless all three fields are present
// and the port lies in 1 to 65535.
std::optional<Endpoint> endpoint() {
  const char* v = std::getenv("RAZ_GST_SOURCE");
  if (!v) return std::nullopt;
  std::string s = v;
  auto a = s.find(' ');
  // Without a first space the search starts at npos and finds nothing; npos + 1 would wrap to 0
  // and search from the beginning.
  auto b = s.find(' ', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return std::nullopt;
  // For "media 4100 abc" the spaces are at 5 and 10, so the port is the 4 characters from 6 and
  // the token is all that follows 10. A port that is not a number becomes 0 and is refused below.
  Endpoint e{s.substr(0, a), std::atoi(s.substr(a + 1, b - a - 1).c_str()), s.substr(b + 1)};
  if (e.scheme.empty() || e.port <= 0 || e.port > 65535 || e.token.empty()) return std::nullopt;
  return e;
}

struct Reply {
  int status = 0;
  std::string headers;
  std::string body;
};

// One request over a fresh loopback connection; the reply is read to its
// end (the bridge closes after each reply).
std::optional<Reply> fetch(const Endpoint& e, const std::string& method, const std::string& path,
                           const std::string& range) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(e.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // The path must begin with "/", which url_path ensures, as nothing is put between it and the
  // token.
  std::string req = method + " /" + e.token + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!range.empty()) req += "Range: " + range + "\r\n";
  req += "\r\n";
  for (size_t done = 0; done < req.size();) {
    // MSG_NOSIGNAL turns a connection closed by the bridge into an error return; otherwise SIGPIPE
    // could end the whole web process. A partial send is continued by the loop.
    ssize_t n = ::send(fd, req.data() + done, req.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  std::string all;
  char buf[65536];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the normal end, when the bridge has closed the connection. A receive error also
    // stops the loop, and what has arrived so far is parsed.
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
    if (all.size() > 4 * 1024 * 1024) break;  // more than any reply carries
  }
  ::close(fd);
  auto end = all.find("\r\n\r\n");
  // "HTTP/1.1 " is 9 characters long, so the status number is read from offset 9.
  if (end == std::string::npos || all.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
  Reply r;
  r.status = std::atoi(all.c_str() + 9);
  // The status line stays in front, so even the first header has a line break before it, which
  // header_number needs.
  r.headers = all.substr(0, end);
  r.body = all.substr(end + 4);
  return r;
}

// The name must be given in lower case. Lowering ASCII letters keeps the length, so a position
// found in the copy is also valid in the original.
std::optional<uint64_t> header_number(const std::string& headers, const char* name) {
  std::string lower = headers;
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  // The leading line break ties the name to the start of a line, so "content-length" is not found
  // inside "x-content-length".
  std::string key = std::string("\r\n") + name + ":";
  auto at = lower.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(headers.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

G_BEGIN_DECLS
#define RAZ_TYPE_MEDIA_SRC (raz_media_src_get_type())
G_DECLARE_FINAL_TYPE(RazMediaSrc, raz_media_src, RAZ, MEDIA_SRC, GstBaseSrc)
G_END_DECLS

struct _RazMediaSrc {
  // Must stay the first member, because GObject casts between the instance and its parent type by
  // address.
  GstBaseSrc parent;
  // An owned GLib string, null until a URL is set; replaced by both the property and the URI
  // handler, and freed in src_finalize.
  gchar* uri;
  // Length in bytes, learned in src_start. A URL set later does not update it until the element is
  // started again.
  guint64 size;
};

static void raz_media_src_uri_handler_init(gpointer iface, gpointer data);

G_DEFINE_TYPE_WITH_CODE(RazMediaSrc, raz_media_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, raz_media_src_uri_handler_init))

enum { PROP_0, PROP_LOCATION };

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// The URL's path (and query): what follows "scheme://host".
static std::string url_path(const char* uri) {
  std::string s = uri ? uri : "";
  auto at = s.find("://");
  if (at == std::string::npos) return "/";
  auto slash = s.find('/', at + 3);
  return slash == std::string::npos ? "/" : s.substr(slash);
}

static gboolean src_start(GstBaseSrc* base) {
  auto* self = RAZ_MEDIA_SRC(base);
  auto e = endpoint();
  if (!e || !self->uri) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("no media bridge"), (nullptr));
    return FALSE;
  }
  // A HEAD request learns the length without moving any media data. Without a length the start
  // fails, since src_fill needs it to find the end and to limit its ranges.
  auto r = fetch(*e, "HEAD", url_path(self->uri), "");
  auto length = r ? header_number(r->headers, "content-length") : std::nullopt;
  if (!r || r->status != 200 || !length) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("the media preview is not available"), (nullptr));
    return FALSE;
  }
  self->size = *length;
  return TRUE;
}

// Nothing to release: fetch closes its connection before it returns, so none stays open between
// reads.
static gboolean src_stop(GstBaseSrc*) { return TRUE; }
static gboolean src_is_seekable(GstBaseSrc*) { return TRUE; }
static gboolean src_get_size(GstBaseSrc* base, guint64* size) {
  *size = RAZ_MEDIA_SRC(base)->size;
  return TRUE;
}

// Fills the buffer that GstBaseSrc provides with bytes from the given offset, using as many range
// requests as it takes.
static GstFlowReturn src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buf) {
  auto* self = RAZ_MEDIA_SRC(base);
  if (offset >= self->size) return GST_FLOW_EOS;
  // Cuts the last read to what is left: with a size of 1000, offset 900 and length 4096, 100 bytes
  // are wanted and the range is "bytes=900-999", as both ends are inclusive.
  guint64 want = std::min<guint64>(length, self->size - offset);
  auto e = endpoint();
  if (!e) return GST_FLOW_ERROR;
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  guint64 got = 0;
  std::string path = url_path(self->uri);
  // A reply may carry less than was asked for. After 60 of those 100 bytes the next range is
  // "bytes=960-999".
  while (got < want) {
    guint64 first = offset + got;
    guint64 last = offset + want - 1;
    auto r = fetch(*e, "GET", path, "bytes=" + std::to_string(first) + "-" + std::to_string(last));
    // An empty body has to count as a failure, because got would not advance and the loop would
    // not end.
    if (!r || (r->status != 206 && r->status != 200) || r->body.empty()) {
      gst_buffer_unmap(buf, &map);
      GST_ELEMENT_ERROR(self, RESOURCE, READ, ("the media preview could not be read"), (nullptr));
      return GST_FLOW_ERROR;
    }
    // Limits the copy to the space still wanted, so a longer body cannot run past the mapped
    // buffer.
    guint64 n = std::min<guint64>(r->body.size(), want - got);
    std::memcpy(map.data + got, r->body.data(), n);
    got += n;
  }
  gst_buffer_unmap(buf, &map);
  // The buffer may be larger than the bytes read, as at the end of the media, so its size is set
  // to the real count.
  gst_buffer_set_size(buf, static_cast<gssize>(got));
  GST_BUFFER_OFFSET(buf) = offset;
  GST_BUFFER_OFFSET_END(buf) = offset + got;
  return GST_FLOW_OK;
}

static void src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* property) {
  auto* self = RAZ_MEDIA_SRC(object);
  if (id == PROP_LOCATION) {
    g_free(self->uri);
    // The value's string is duplicated because the GValue keeps its own; g_free above accepts the
    // initial null.
    self->uri = g_value_dup_string(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
  }
}

static void src_get_property(GObject* object, guint id, GValue* value, GParamSpec* property) {
  auto* self = RAZ_MEDIA_SRC(object);
  if (id == PROP_LOCATION) g_value_set_string(value, self->uri);
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
}

static void src_finalize(GObject* object) {
  g_free(RAZ_MEDIA_SRC(object)->uri);
  // The parent's finalize must run last, since it releases the instance's remaining state.
  G_OBJECT_CLASS(raz_media_src_parent_class)->finalize(object);
}

static void raz_media_src_class_init(RazMediaSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = src_set_property;
  object->get_property = src_get_property;
  object->finalize = src_finalize;
  g_object_class_install_property(
      object, PROP_LOCATION,
      g_param_spec_string("location", "Location", "The media URL", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "RAZ media source", "Source/File",
                                        "Reads the application's media previews", "RAZ");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = src_start;
  base->stop = src_stop;
  base->is_seekable = src_is_seekable;
  base->get_size = src_get_size;
  base->fill = src_fill;
}

static void raz_media_src_init(RazMediaSrc* self) {
  self->uri = nullptr;
  self->size = 0;
  // Makes GStreamer count in bytes, so the offsets given to src_fill and the size from
  // src_get_size can be used directly in ranges.
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
}

static GstURIType uri_get_type(GType) { return GST_URI_SRC; }

static const gchar* const* uri_get_protocols(GType) {
  // GStreamer expects a null-terminated list that stays valid, hence the static array with an
  // empty second entry. It is filled once per process, so the environment must be set before the
  // first call.
  static gchar* protocols[2] = {nullptr, nullptr};
  if (!protocols[0]) {
    auto e = endpoint();
    protocols[0] = g_strdup(e ? e->scheme.c_str() : "raz-media");
  }
  return protocols;
}

// The caller receives its own copy to free; without a URL the result is null.
static gchar* uri_get_uri(GstURIHandler* handler) { return g_strdup(RAZ_MEDIA_SRC(handler)->uri); }

static gboolean uri_set_uri(GstURIHandler* handler, const gchar* uri, GError**) {
  auto* self = RAZ_MEDIA_SRC(handler);
  g_free(self->uri);
  self->uri = g_strdup(uri);
  return TRUE;
}

static void raz_media_src_uri_handler_init(gpointer iface, gpointer) {
  auto* i = static_cast<GstURIHandlerInterface*>(iface);
  i->get_type = uri_get_type;
  i->get_protocols = uri_get_protocols;
  i->get_uri = uri_get_uri;
  i->set_uri = uri_set_uri;
}

static gboolean plugin_init(GstPlugin* plugin) {
  // One rank above primary puts this element ahead of primary-ranked sources that offer the same
  // scheme.
  return gst_element_register(plugin, "razmediasrc", GST_RANK_PRIMARY + 1, RAZ_TYPE_MEDIA_SRC);
}

#define PACKAGE "raz-zodu"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, razmedia, "Media previews of RAZ Zodu", plugin_init,
                  raz::build::kVersion.data(), "Proprietary", "raz-zodu", "https://raz.invalid")
