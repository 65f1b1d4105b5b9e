// Ending the event relay. The application's relay runs for its whole life;
// tests and tools that run one end it through a RelayStop.
#pragma once

#include <atomic>

#include "base/asio.h"
#include "base/broadcast.h"

namespace raz::client {

// A stop the relay can await beside its events, so that a relay that waits
// for an event needs no timer to notice it. The stop is a broadcast channel
// that is closed once: every receiver, also one made later, then sees it
// closed.
class RelayStop {
 public:
  RelayStop() : signal_(1) {}

  // Tells the relay to end; it does so at once when idle, else after the
  // step it is in. Later calls do nothing more.
  void request() {
    requested_.store(true);
    signal_.close();
  }

  bool requested() const { return requested_.load(); }

  // Completes once the stop has been requested (at once if it has been).
  asio::awaitable<void> wait() {
    auto rx = signal_.subscribe();
    (void)co_await rx.receive();
  }

 private:
  std::atomic<bool> requested_{false};
  base::BroadcastSender<bool> signal_;
};

}  // namespace raz::client
