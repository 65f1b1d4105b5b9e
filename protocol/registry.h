// Every record, enumeration, operation and frame by name, for the record
// probe (`raz-wire`), the fuzz targets and the round-trip tests: each entry
// reads one JSON text on a path and writes the value back.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/codec.h"

namespace raz::protocol {

using Probe = std::function<base::Result<std::string>(std::string_view text, ReadPath path)>;

class Registry {
 public:
  // Registers T under `name`.
  template <class T>
  void add(const std::string& name) {
    probes_[name] = probe<T>();
  }
  // Registers T under "space::name" and, while no other type claims it,
  // under the bare name; a bare name claimed twice is left to the
  // qualified names alone.
  template <class T>
  void add(const std::string& space, const std::string& name) {
    probes_[space + "::" + name] = probe<T>();
    if (ambiguous_.count(name)) return;
    if (probes_.count(name)) {
      probes_.erase(name);
      ambiguous_.insert(name);
      return;
    }
    probes_[name] = probe<T>();
  }
  const Probe* find(std::string_view name) const {
    auto it = probes_.find(std::string(name));
    return it == probes_.end() ? nullptr : &it->second;
  }
  bool ambiguous(std::string_view name) const { return ambiguous_.count(std::string(name)) > 0; }
  const std::map<std::string, Probe>& all() const { return probes_; }

 private:
  template <class T>
  static Probe probe() {
    return [](std::string_view text, ReadPath path) -> base::Result<std::string> {
      auto v = read_json<T>(text, path);
      if (!v) return base::unexpected(v.error());
      return write_json(*v);
    };
  }
  std::map<std::string, Probe> probes_;
  std::set<std::string> ambiguous_;
};

// Each record family adds its own types.
void register_settings_types(Registry& r);
void register_integration_types(Registry& r);
void register_result_types(Registry& r);
void register_wire_types(Registry& r);

// All of them, built once.
const Registry& registry();

}  // namespace raz::protocol
