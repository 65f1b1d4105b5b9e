// GSettings "org.gnome.system.proxy": only the manual mode names proxies;
// "none" and "auto" (a configuration script, which is not read) give none.
#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "shell/system_proxy.h"

namespace raz::shell::gtk {
namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

SystemProxyEntry read_entry(GSettingsSchemaSource* source, const char* id, bool manual) {
  SystemProxyEntry entry;
  // GLib aborts the process when settings are made for a schema that is not installed, so the
  // lookup comes first and a missing schema gives the default entry.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return entry;
  Settings settings(g_settings_new_full(schema, nullptr, nullptr));
  // The settings object keeps its own reference to the schema; this gives back the one from the
  // lookup.
  g_settings_schema_unref(schema);
  gchar* host = g_settings_get_string(settings.get(), "host");
  std::string h = host ? host : "";
  g_free(host);
  // A stored host is reported with its port in every mode, but the entry is enabled only in manual
  // mode and only if the host is not empty.
  entry.enabled = manual && !h.empty() ? 1 : 0;
  entry.host = h;
  entry.port = g_settings_get_int(settings.get(), "port");
  return entry;
}

}  // namespace

base::Result<std::optional<SystemProxySettings>> read_gsettings_proxy() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::optional<SystemProxySettings>{};
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  // No value, rather than settings with disabled entries, tells the caller that there is no such
  // schema to read.
  if (!schema) return std::optional<SystemProxySettings>{};
  Settings settings(g_settings_new_full(schema, nullptr, nullptr));
  g_settings_schema_unref(schema);
  gchar* mode = g_settings_get_string(settings.get(), "mode");
  bool manual = mode && std::string_view(mode) == "manual";
  g_free(mode);
  SystemProxySettings out;
  out.http = read_entry(source, "org.gnome.system.proxy.http", manual);
  out.https = read_entry(source, "org.gnome.system.proxy.https", manual);
  gchar** ignore = g_settings_get_strv(settings.get(), "ignore-hosts");
  std::vector<std::string> list;
  // The strings are copied because g_strfreev frees them together with the array.
  for (gchar** p = ignore; p && *p; ++p) list.emplace_back(*p);
  g_strfreev(ignore);
  out.exceptions = std::move(list);
  return std::optional<SystemProxySettings>(std::move(out));
}

}  // namespace raz::shell::gtk
