// The application in front, and handing the focus back to it. On X11 the
// application in front is the process that owns the active window
// (_NET_ACTIVE_WINDOW, _NET_WM_PID); giving it the focus back is an
// activation request for one of its windows. Without an X display there is
// no application in front.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <cerrno>
#include <vector>

#include "shell/gtk/gtk_internal.h"

namespace raz::shell::gtk {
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
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4096, False, XA_WINDOW, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* ws = reinterpret_cast<::Window*>(data);
    out.assign(ws, ws + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

std::optional<std::int32_t> GtkDesktop::frontmost_app() {
  Display_ d;
  if (!d.get()) return std::nullopt;
  auto active = cardinal_property(d.get(), DefaultRootWindow(d.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || *active == 0) return std::nullopt;
  auto pid = cardinal_property(d.get(), static_cast<::Window>(*active), "_NET_WM_PID", XA_CARDINAL);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<std::int32_t>(*pid);
}

bool GtkDesktop::app_running(std::int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool GtkDesktop::activate_app(std::int32_t pid) {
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
    Status sent =
        XSendEvent(d.get(), DefaultRootWindow(d.get()), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d.get());
    return sent != 0;
  }
  return false;
}

}  // namespace raz::shell::gtk
