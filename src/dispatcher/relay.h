// The one way a command reaches the RAZ service: relay an operation through
// the application's service client and answer with the JSON value of the
// service's result, or its error text.
#pragma once

#include <memory>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/wire/operation.h"
#include "src/app_state.h"

namespace raz::app {

asio::awaitable<base::Result<protocol::RawJson>> relay(std::shared_ptr<AppState> state, protocol::Operation op);

}  // namespace raz::app
