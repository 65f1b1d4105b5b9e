/*
 * Builds the one Registry on the first call, once even with concurrent callers, and returns it
 * thereafter.
 */
#include "protocol/registry.h"

namespace raz::protocol {

const Registry& registry() {
  static const Registry r = [] {
    Registry out;
    // Order can matter: a two-part add drops a bare name already taken, a one-part add replaces
    // it.
    register_settings_types(out);
    register_integration_types(out);
    register_result_types(out);
    register_wire_types(out);
    return out;
  }();
  return r;
}

}  // namespace raz::protocol
