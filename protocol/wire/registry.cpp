/*
 * Binds each wire type to a text name, spelled like the C++ type, in the registry the caller
 * passes in; the argument and event tests name the type of a case with the same spellings, such as
 * "Query".
 */
#include "protocol/registry.h"

#include "protocol/wire/wire.h"

namespace raz::protocol {

void register_wire_types(Registry& r) {
  r.add<Frame>("Frame");
  r.add<Operation>("Operation");
  // events
  r.add<EventEnvelope>("EventEnvelope");
  r.add<ServiceEvent>("ServiceEvent");
  r.add<IndexEvent>("IndexEvent");
  r.add<Progress>("Progress");
  r.add<FoldProgress>("FoldProgress");
  r.add<ToolApproval>("ToolApproval");
  // arguments read on their own as well
  r.add<Query>("Query");
  r.add<FoldDocument>("FoldDocument");
  r.add<FoldSection>("FoldSection");
  r.add<FoldUnit>("FoldUnit");
  r.add<McpCredentials>("McpCredentials");
  r.add<ChatSource>("ChatSource");
  r.add<ChatListQuery>("ChatListQuery");
}

}  // namespace raz::protocol
