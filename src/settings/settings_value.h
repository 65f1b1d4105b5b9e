// The settings record as the interface gives it (the `settings` argument
// of save_settings), read from one parsed JSON value.
#pragma once

#include <string>

#include "base/expected.h"
#include "protocol/codec.h"
#include "protocol/settings/settings.h"

namespace raz::app::settings {

// The record, or the reason the value is refused. It reads like the
// settings record everywhere else, except that a value without
// `conversion_storage` stores converted output in the library and one
// without `retrieval_version` is of version 0: values the interface leaves
// out come from before those choices, and the service migrates them. A
// reason never describes a value it met: the record holds the proxy
// password.
base::expected<protocol::Settings, std::string> read_settings_value(protocol::json::Element value);

}  // namespace raz::app::settings
