#include "protocol/registry.h"

namespace raz::protocol {
void register_result_types(Registry&) {}
}  // namespace raz::protocol
