/*
 * Finds the process that owns the active X11 window and asks the window manager to activate a
 * window of a given process. Both directions rest on window properties: frontmost goes from the
 * root window's active window to its process, while activate searches the client list for a window
 * with the wanted process. The implementation object keeps no state between calls; only the shared
 * pointer to the instance in use is global, under a mutex.
 */
#include "src/quick_search/frontmost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace raz::app {
namespace {

// One display connection per call: these calls are rare (a show or a hide
// of the quick-search window) and must not share the toolkit's connection.
class Display_ {
 public:
  Display_() : d_(XOpenDisplay(nullptr)) {}
  ~Display_() {
    if (d_) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

 private:
  Display* d_;
};

// Reads a single 32-bit item. A missing property, another type or an empty value all give none.
std::optional<unsigned long> cardinal_property(Display* d, ::Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(d, name, True);
  if (prop == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<unsigned long> value;
  // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, hence the cast to
  // unsigned long.
  if (data && count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

std::vector<::Window> client_list(Display* d) {
  std::vector<::Window> out;
  Atom prop = XInternAtom(d, "_NET_CLIENT_LIST", True);
  if (prop == None) return out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so at most 4096 windows are read.
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4096, False, XA_WINDOW, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* ws = reinterpret_cast<::Window*>(data);
    out.assign(ws, ws + count);
  }
  if (data) XFree(data);
  return out;
}

class X11Frontmost final : public FrontmostApps {
 public:
  std::optional<std::int32_t> frontmost() override {
    Display_ d;
    if (!d.get()) return std::nullopt;
    auto active = cardinal_property(d.get(), DefaultRootWindow(d.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == 0) return std::nullopt;
    auto pid = cardinal_property(d.get(), static_cast<::Window>(*active), "_NET_WM_PID", XA_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
  }

  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
  // another user. Zero and negative values would address process groups, so they are ruled out
  // first.
  bool running(std::int32_t pid) override { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

  bool activate(std::int32_t pid) override {
    Display_ d;
    if (!d.get()) return false;
    Atom active = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
    for (::Window w : client_list(d.get())) {
      auto owner = cardinal_property(d.get(), w, "_NET_WM_PID", XA_CARDINAL);
      if (!owner || static_cast<std::int32_t>(*owner) != pid) continue;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = active;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
      e.xclient.data.l[1] = CurrentTime;
      // Goes to the root window with the substructure masks, where the window manager listens. A
      // nonzero status says only that the event could be encoded, not that the window came
      // forward.
      Status sent = XSendEvent(d.get(), DefaultRootWindow(d.get()), False,
                               SubstructureRedirectMask | SubstructureNotifyMask, &e);
      XFlush(d.get());
      return sent != 0;
    }
    return false;
  }
};

std::mutex g_mutex;
std::shared_ptr<FrontmostApps> g_apps;

}  // namespace

std::shared_ptr<FrontmostApps> x11_frontmost_apps() { return std::make_shared<X11Frontmost>(); }

// Creates the X11 instance on first use, and again after a null pointer was set. Callers share
// ownership, so an instance replaced meanwhile stays alive for them.
std::shared_ptr<FrontmostApps> frontmost_apps() {
  std::lock_guard lock(g_mutex);
  if (!g_apps) g_apps = x11_frontmost_apps();
  return g_apps;
}

void set_frontmost_apps(std::shared_ptr<FrontmostApps> apps) {
  std::lock_guard lock(g_mutex);
  g_apps = std::move(apps);
}

}  // namespace raz::app
