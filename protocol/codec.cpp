/*
 * Keeps one spare JSON parser per thread between reads and words failed reads.
 */
#include "protocol/codec.h"

#include "base/text.h"

namespace raz::protocol {

bool is_valid_utf8(std::string_view s) { return base::valid_utf8(s); }

namespace {
thread_local std::unique_ptr<json::Document> t_spare;
}  // namespace

ParserLease::ParserLease() : doc_(t_spare ? std::move(t_spare) : std::make_unique<json::Document>()) {}

ParserLease::~ParserLease() {
  // A moved-from lease holds null; of nested leases, the first to end may fill the slot, and one
  // finding it full frees its parser.
  if (doc_ && !t_spare && doc_->capacity() <= (8u << 20)) t_spare = std::move(doc_);
}

std::string failure_text(const ReadCtx& c, std::string_view text, ReadPath path) {
  if (path != ReadPath::text) return c.message();
  return c.message() + json::position_suffix(json::locate(text, c.fail_path(), c.fail_at_end()));
}

}  // namespace raz::protocol
