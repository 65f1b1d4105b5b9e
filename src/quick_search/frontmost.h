// The application in front, and handing the focus back to it. On X11 the
// application in front is the process that owns the active window
// (_NET_ACTIVE_WINDOW, _NET_WM_PID); giving it the focus back is an
// activation request for one of its windows. Without an X display there is
// no application in front.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace raz::app {

class FrontmostApps {
 public:
  virtual ~FrontmostApps() = default;
  // The process identifier of the application in front, or none.
  virtual std::optional<std::int32_t> frontmost() = 0;
  // Whether the application still runs.
  virtual bool running(std::int32_t pid) = 0;
  // Asks to bring the application to the front; false when refused.
  virtual bool activate(std::int32_t pid) = 0;
};

// The X11 implementation (the default).
std::shared_ptr<FrontmostApps> x11_frontmost_apps();

// The one in use; tests put their own in place.
std::shared_ptr<FrontmostApps> frontmost_apps();
void set_frontmost_apps(std::shared_ptr<FrontmostApps> apps);

}  // namespace raz::app
