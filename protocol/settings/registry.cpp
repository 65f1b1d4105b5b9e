#include "protocol/registry.h"

namespace raz::protocol {
void register_settings_types(Registry&) {}
}  // namespace raz::protocol
