// The `settings` argument of save_settings, read from arbitrary JSON text
// as the application reads it. A read either yields a record, which must
// write and read back to the same record, or fails with a reason that
// never quotes a secret member's text; it never crashes.
//
// A leak is told by position, not by text: the input is read a second time
// with every text under a secret member name replaced by a marker of its
// own, and the reason of that read must hold no marker. A secret whose
// text happens to equal a value the reason may quote (a profile given as
// the text "p" beside the password "p") is then no leak, and a secret that
// is quoted where its member stands is one, whatever its text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/codec.h"
#include "protocol/json/document.h"
#include "protocol/json/writer.h"
#include "protocol/wire/secrets.h"
#include "src/settings/settings_value.h"

namespace {

using raz::protocol::json::Writer;

constexpr std::string_view kMarker = "RAZSECRETMARKERq7Zx";
constexpr int kMaxDepth = 64;

// Writes `e` compactly with each text under a secret member name (at any
// depth below it) replaced by the marker and a number of its own; false
// when `e` nests deeper than kMaxDepth.
bool write_marked(Writer& w, simdjson::dom::element e, bool secret, int depth, int& markers) {
  if (depth > kMaxDepth) return false;
  if (e.is_string() && secret) {
    w.string(std::string(kMarker) + std::to_string(markers++));
  } else if (e.is_object()) {
    w.begin_object();
    for (auto field : raz::protocol::wire::json_object(e)) {
      w.key(field.key);
      if (!write_marked(w, field.value, secret || raz::protocol::wire::is_secret_key(field.key), depth + 1, markers))
        return false;
    }
    w.end_object();
  } else if (e.is_array()) {
    w.begin_array();
    for (auto item : raz::protocol::wire::json_array(e))
      if (!write_marked(w, item, secret, depth + 1, markers)) return false;
    w.end_array();
  } else {
    raz::protocol::json::write_any(w, e);
  }
  return true;
}

// Aborts when the reason for refusing `text`, once its secrets are marked,
// quotes a marker: the reason then shows what stands at a secret's place.
void check_no_secret_quoted(std::string_view text) {
  // An input that holds the marker itself cannot tell the two apart.
  if (text.find(kMarker) != std::string_view::npos) return;
  raz::protocol::ParserLease lease;
  auto root = lease.doc().parse(text);
  if (!root) return;
  Writer w;
  int markers = 0;
  if (!write_marked(w, *root, false, 0, markers) || w.failed() || markers == 0) return;
  std::string marked = w.take();
  raz::protocol::ParserLease again;
  auto reparsed = again.doc().parse(marked);
  if (!reparsed) std::abort();
  auto read = raz::app::settings::read_settings_value(*reparsed);
  if (!read && read.error().find(kMarker) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  protocol::ParserLease lease;
  auto root = lease.doc().parse(text);
  if (!root) return 0;
  auto first = app::settings::read_settings_value(*root);
  if (!first) {
    if (first.error().empty()) std::abort();
    check_no_secret_quoted(text);
    return 0;
  }
  auto written = protocol::write_json(*first);
  if (!written) std::abort();
  protocol::ParserLease again;
  auto reparsed = again.doc().parse(*written);
  if (!reparsed) std::abort();
  auto second = app::settings::read_settings_value(*reparsed);
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
