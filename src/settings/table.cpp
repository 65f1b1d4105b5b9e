// The commands of the settings area: settings, model, converter-service and
// proxy tests, tool servers, the document converter, chat imports, the
// local API, online imports and agent artifacts. All but the two folder
// dialogs are relays: their payload arguments, in the order given here,
// are the members of the operation they send, and the service's answer
// goes back unread. Keys, passwords and credentials are read with the
// secret argument kinds, whose reasons never quote them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/area_tables.h"
#include "src/dispatcher/relay_body.h"
#include "src/settings/arguments.h"
#include "src/settings/folder_choice.h"

namespace raz::app {

namespace {

// A secret text that may be left out: absent and null both give the empty
// text, so the service cannot tell them from an empty key.
struct SecretTextOrEmpty {
  using value_type = std::string;
  std::string_view key;

  dispatch::ArgResult<std::string> read(dispatch::Call& call) const {
    auto value = settings::OptionalSecretKey<std::string>{key}.read(call);
    if (!value) return dispatch::reject(std::move(value).error());
    return std::move(*value).value_or(std::string());
  }
};

}  // namespace

std::vector<dispatch::Command> settings_commands() {
  using namespace dispatch;
  namespace op = protocol::op;
  using settings::OptionalSecretKey;
  using settings::SecretKey;
  using Text = Key<std::string>;
  using Proxy = protocol::ModelProxySettings;
  const State<AppState> state{"state"};

  return {
      // The whole configuration; the keys travel beside the record.
      async_command("get_settings", RelayBody<op::GetSettings>{}, state),
      async_command("save_settings", RelayBody<op::SaveSettings>{}, settings::SettingsArg{},
                    SecretKey<std::string>{"answerKey"}, SecretKey<std::string>{"vuxKey"},
                    SecretTextOrEmpty{"mineruKey"},
                    OptionalSecretKey<std::map<std::string, protocol::McpCredentials>>{"mcpCredentials"}, state),

      // Trying models, the converter service and proxies; forgetting keys.
      // Every proxy is normalised as it is read.
      // A model's own request headers carry its authorisation where the
      // key does not, so its record is read like a secret too.
      async_command("test_model", RelayBody<op::TestModel>{}, Text{"kind"}, SecretKey<protocol::ModelConfig>{"config"},
                    SecretKey<std::string>{"key"}, OptionalSecretKey<Proxy>{"modelProxy"}, state),
      async_command("list_answer_models", RelayBody<op::ListAnswerModels>{}, SecretKey<protocol::ModelConfig>{"config"},
                    SecretKey<std::string>{"key"}, OptionalSecretKey<Proxy>{"modelProxy"}, state),
      async_command("runtime_schema", RelayBody<op::RuntimeSchema>{}, state),
      async_command("mineru_schema", RelayBody<op::MineruSchema>{}, state),
      async_command("test_mineru", RelayBody<op::TestMineru>{}, Key<protocol::MineruConfig>{"config"},
                    SecretKey<std::string>{"key"}, OptionalSecretKey<Proxy>{"modelProxy"}, state),
      async_command("clear_mineru_key", RelayBody<op::ClearMineruKey>{}, Key<protocol::MineruConfig>{"config"}, state),
      async_command("clear_model_key", RelayBody<op::ClearModelKey>{}, Text{"kind"}, state),
      async_command("test_proxy_connection", RelayBody<op::TestProxyConnection>{}, SecretKey<Proxy>{"proxy"}, state),

      // Tool servers.
      async_command("test_mcp", RelayBody<op::TestMcp>{}, Key<protocol::McpServer>{"server"},
                    OptionalKey<protocol::McpCredentials>{"credentials"}, state),

      // The local document converter.
      async_command("get_docling_status", RelayBody<op::DoclingStatus>{}, state),
      async_command("install_docling", RelayBody<op::InstallDocling>{}, state),
      async_command("import_docling_component", RelayBody<op::ImportDoclingComponent>{}, Text{"path"}, state),
      async_command("install_docling_profiles", RelayBody<op::InstallDoclingProfiles>{},
                    Key<std::vector<protocol::DoclingProfile>>{"profiles"}, state),
      async_command("install_docling_from_resource", RelayBody<op::InstallDoclingFromResource>{},
                    Key<std::vector<protocol::DoclingProfile>>{"profiles"}, state),
      async_command("cancel_docling_install", RelayBody<op::CancelDoclingInstall>{}, state),
      async_command("uninstall_docling", RelayBody<op::UninstallDocling>{}, state),

      // Chat imports.
      async_command("get_chat_import_folder", RelayBody<op::GetChatImportFolder>{}, state),
      async_command("choose_chat_import_folder", settings::choose_chat_import_folder, state),
      async_command("get_chat_import_schedule", RelayBody<op::GetChatImportSchedule>{},
                    Key<protocol::ChatSource>{"source"}, state),
      async_command("save_chat_import_schedule", RelayBody<op::SaveChatImportSchedule>{},
                    Key<protocol::ChatSource>{"source"}, Key<protocol::ChatImportSchedule>{"schedule"}, state),
      async_command("list_chat_sessions", RelayBody<op::ListChatSessions>{}, Key<protocol::ChatSource>{"source"},
                    OptionalKey<std::string>{"sourceRoot"}, Key<protocol::ChatListQuery>{"query"}, state),
      async_command("preview_chat_import", RelayBody<op::PreviewChatImport>{}, Key<protocol::ChatSource>{"source"},
                    Text{"sourceRoot"}, Key<std::vector<std::string>>{"paths"}, Key<bool>{"includeTools"}, state),
      async_command("import_chat_sessions", RelayBody<op::ImportChatSessions>{}, Key<protocol::ChatSource>{"source"},
                    Text{"sourceRoot"}, Key<std::vector<protocol::ChatSession>>{"sessions"}, Key<bool>{"includeTools"},
                    state),

      // The local API, online imports and agent artifacts: one tagged
      // action each. Online-import actions carry tokens and secrets.
      async_command("manage_api", RelayBody<op::Api>{}, Key<protocol::api::ApiAction>{"action"}, state),
      async_command("online_import", RelayBody<op::OnlineImport>{},
                    SecretKey<protocol::online_import::Action>{"action"}, state),
      async_command("agent_artifacts", RelayBody<op::AgentArtifacts>{},
                    Key<protocol::agent_artifacts::Action>{"action"}, state),
      async_command("choose_artifact_directory", settings::choose_artifact_directory, Text{"title"}, AppHandle{}),
  };
}

}  // namespace raz::app
