// The desktop's own proxy settings, as the system proxy mode of the
// application reads them: for http and https an enable flag, a host and a
// port, plus the list of hosts that bypass the proxy. The GTK backend reads
// them from GSettings ("org.gnome.system.proxy", manual mode); without a
// backend (headless runs, tests) the values a test set are answered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace raz::shell {

struct SystemProxyEntry {
  // 1 when this scheme's proxy is on; any other value means off.
  int64_t enabled = 0;
  std::optional<std::string> host;
  std::optional<int64_t> port;
};

struct SystemProxySettings {
  SystemProxyEntry http;
  SystemProxyEntry https;
  // Hosts, domains and networks that go direct; none when not set.
  std::optional<std::vector<std::string>> exceptions;
  // 1: names without a dot go direct.
  int64_t exclude_simple_hostnames = 0;
};

// None: the desktop keeps no proxy settings (for example the GSettings
// schema is not installed). An error: the settings store cannot be read.
using SystemProxyReader = std::function<base::Result<std::optional<SystemProxySettings>>()>;

// Asks the installed reader; with none installed, nothing is configured.
base::Result<std::optional<SystemProxySettings>> read_system_proxy();
// Installs the reader (a backend at start, a test for its own values).
void set_system_proxy_reader(SystemProxyReader reader);

namespace gtk {
// The GSettings reader of the GTK backend.
base::Result<std::optional<SystemProxySettings>> read_gsettings_proxy();
}  // namespace gtk

}  // namespace raz::shell
