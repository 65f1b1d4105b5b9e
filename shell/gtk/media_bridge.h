// The loopback bridge between the web view's media elements and a private
// scheme: WebKit hands <audio>/<video> addresses to GStreamer, whose source
// element for the scheme (gst_media_source.cpp, in the web process) asks
// this bridge for each byte range. The bridge listens on 127.0.0.1 only,
// admits only requests that carry this run's random token, and answers
// each with the scheme's own handler, called on the main thread as for any
// scheme request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "shell/shell.h"

namespace raz::shell::gtk {

class GtkShellApp;

// The bridge's server, apart from the toolkit: one thread waits on every
// connection at once until its request head has arrived (or its time is
// up), and a small fixed pool answers the complete requests. Connections
// never cost a thread of their own: idle ones wait in a bounded list, the
// oldest giving way to a newcomer, as the service does with connections
// that have not said hello.
class MediaServer {
 public:
  // Blocking, on a worker of the pool: the reply to one request of the
  // scheme, or none (answered 500).
  using Answer = std::function<std::optional<SchemeResponse>(SchemeRequest)>;
  struct Limits {
    std::size_t workers = 4;
    std::size_t waiting = 32;  // connections whose request head is not complete
    std::size_t queued = 64;   // complete requests waiting for a worker
    std::chrono::milliseconds head_time{10'000};
  };

  static Result<std::unique_ptr<MediaServer>> start(std::string scheme, std::string token, Answer answer,
                                                    Limits limits);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  MediaServer() = default;
  struct Waiting {
    int fd;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };
  void wait_loop();
  void work_loop();
  void answer(int fd, std::string head);
  void hand_over(Waiting w);

  std::string scheme_;
  std::string token_;
  Answer answer_;
  Limits limits_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  std::deque<std::pair<int, std::string>> ready_;
  bool stopping_ = false;
  std::thread waiter_;
  std::vector<std::thread> workers_;
};

class MediaBridge {
 public:
  // Listens for `scheme` and sets the environment the web process reads:
  // the element's address (RAZ_GST_SOURCE), the plug-in folder
  // (GST_PLUGIN_PATH_1_0) and the scheme as a protocol WebKit may hand to
  // GStreamer (WEBKIT_GST_ALLOWED_URI_PROTOCOLS). Call before the first view.
  static Result<std::unique_ptr<MediaBridge>> start(GtkShellApp& app, const Builder::Scheme& scheme);
  ~MediaBridge();

 private:
  MediaBridge() = default;
  std::unique_ptr<MediaServer> server_;
};

}  // namespace raz::shell::gtk
