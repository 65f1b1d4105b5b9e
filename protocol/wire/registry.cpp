#include "protocol/registry.h"

namespace raz::protocol {
void register_wire_types(Registry&) {}
}  // namespace raz::protocol
