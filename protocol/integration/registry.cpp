#include "protocol/registry.h"

namespace raz::protocol {
void register_integration_types(Registry&) {}
}  // namespace raz::protocol
