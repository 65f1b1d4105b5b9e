// A connected pair of loopback TCP sockets on a runtime's context, for tests.
#pragma once

#include <utility>

#include "base/asio.h"
#include "base/runtime.h"

namespace raz::client::testing {

inline std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> loopback_pair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::tcp::socket client(io), server(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  return {std::move(client), std::move(server)};
}

}  // namespace raz::client::testing
