// AI model endpoints and the named model profiles of the settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec.h"

namespace raz::protocol {

// How requests to an endpoint authenticate.
enum class AuthMode {
  bearer,  // with the role's key
  none,    // the endpoint needs no authentication
};

// The reasoning effort asked of a model.
enum class ReasoningEffort { none, low, medium, high, max };

// One AI model endpoint. The key itself never lives here: `has_key` only
// says that one is stored for the role.
struct ModelConfig {
  std::string url;
  std::string model;
  std::vector<std::string> models;
  bool has_key = false;
  AuthMode auth_mode = AuthMode::bearer;
  std::optional<ReasoningEffort> reasoning_effort;            // unset differs from "none"
  std::optional<std::map<std::string, std::string>> headers;  // unset differs from empty
  friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
};

// The outside provider that answers questions by default.
inline constexpr std::string_view kAnswerDefaultUrl = "https://api.modelhub.razzodu.com/v1";
inline constexpr std::string_view kAnswerDefaultModel = "qwen3.8-flash";
// The maker's own model service, the default of the auxiliary role.
inline constexpr std::string_view kVuxDefaultUrl = "https://api.razzodu.com/v1";
inline constexpr std::string_view kVuxDefaultModel = "raz-vux-1";

// The record default of every ModelConfig reading and the default of the
// answer role.
ModelConfig answer_model_defaults();
// The auxiliary role's default, used only by the default settings record.
ModelConfig vux_model_defaults();

// One named model profile.
struct ModelProfile {
  std::string system_prompt;
  std::optional<ReasoningEffort> reasoning_effort;
  bool raz2_enabled = true;
  std::vector<std::string> mcp_servers;
  std::map<std::string, std::vector<std::string>> mcp_tools;  // server -> its tools
  friend bool operator==(const ModelProfile&, const ModelProfile&) = default;
};

template <>
struct EnumDef<AuthMode> {
  static constexpr std::array<Name<AuthMode>, 2> names{{
      {"bearer", AuthMode::bearer},
      {"none", AuthMode::none},
  }};
};

template <>
struct EnumDef<ReasoningEffort> {
  static constexpr std::array<Name<ReasoningEffort>, 5> names{{
      {"none", ReasoningEffort::none},
      {"low", ReasoningEffort::low},
      {"medium", ReasoningEffort::medium},
      {"high", ReasoningEffort::high},
      {"max", ReasoningEffort::max},
  }};
};

template <>
struct RecordDef<ModelConfig> {
  static constexpr std::string_view expecting = "struct ModelConfig";
  static ModelConfig defaults() { return answer_model_defaults(); }
  static constexpr auto fields = std::tuple{
      defaulted("url", &ModelConfig::url),
      defaulted("model", &ModelConfig::model),
      defaulted("models", &ModelConfig::models),
      defaulted("has_key", &ModelConfig::has_key),
      defaulted("auth_mode", &ModelConfig::auth_mode),
      defaulted("reasoning_effort", &ModelConfig::reasoning_effort).omit_if_unset(),
      defaulted("headers", &ModelConfig::headers).omit_if_unset(),
  };
};

template <>
struct RecordDef<ModelProfile> {
  static constexpr std::string_view expecting = "struct ModelProfile";
  // Every field's own default is the member's initial value.
  static ModelProfile defaults() { return {}; }
  static constexpr auto fields = std::tuple{
      defaulted("system_prompt", &ModelProfile::system_prompt),
      defaulted("reasoning_effort", &ModelProfile::reasoning_effort).omit_if_unset(),
      defaulted("raz2_enabled", &ModelProfile::raz2_enabled),
      defaulted("mcp_servers", &ModelProfile::mcp_servers),
      defaulted("mcp_tools", &ModelProfile::mcp_tools),
  };
};

}  // namespace raz::protocol
