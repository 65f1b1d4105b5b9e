/*
 * Passes ServiceEvent to the tagged codec and EventEnvelope to the record codec, both driven by
 * the tables in events.h; event_name uses the same table, so its indexes must match the variant's
 * order.
 */
#include "protocol/wire/events.h"

namespace raz::protocol {

bool Codec<ServiceEvent>::read(Element e, ServiceEvent& out, ReadCtx& c) {
  return TaggedCodec<ServiceEvent>::read(e, out, c);
}
void Codec<ServiceEvent>::write(const ServiceEvent& v, Writer& w) { TaggedCodec<ServiceEvent>::write(v, w); }

bool Codec<EventEnvelope>::read(Element e, EventEnvelope& out, ReadCtx& c) {
  return RecordCodec<EventEnvelope>::read(e, out, c);
}
void Codec<EventEnvelope>::write(const EventEnvelope& v, Writer& w) { RecordCodec<EventEnvelope>::write(v, w); }

std::string_view event_name(const ServiceEvent& e) { return TaggedCodec<ServiceEvent>::wire_name(e.index()); }

}  // namespace raz::protocol
