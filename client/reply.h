// What the interface receives for a service reply: the payload alone, in
// exactly the form it has inside "data" on the wire (null for `unit`), as
// compact JSON text written straight from the record by its wire writer.
#pragma once

#include <string>

#include "base/error.h"
#include "protocol/results/output.h"

namespace raz::client {

// Compact JSON text of the reply's payload; the error text on failure.
base::Result<std::string> response_to_json(protocol::Output output);

}  // namespace raz::client
