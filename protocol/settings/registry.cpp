/*
 * Binds the settings types to the names under which a `Registry` finds them, so that a caller
 * holding only a type name and a JSON text can read a value and write it back. Lists and maps have
 * names of their own beside their element types. The settings tests walk the whole registry and
 * fail for a type with no successful case, so a type added here needs a row there too.
 */
#include "protocol/registry.h"

#include "protocol/settings/settings.h"

namespace raz::protocol {

void register_settings_types(Registry& r) {
  r.add<Settings>("Settings");
  r.add<RuntimeSettings>("RuntimeSettings");
  r.add<ModelConfig>("ModelConfig");
  r.add<AuthMode>("AuthMode");
  r.add<ReasoningEffort>("ReasoningEffort");
  r.add<ModelProfile>("ModelProfile");
  r.add<std::map<std::string, ModelProfile>>("ModelProfiles");
  r.add<DocumentParser>("DocumentParser");
  r.add<LocalOcrMode>("LocalOcrMode");
  r.add<MineruConfig>("MineruConfig");
  r.add<MineruProvider>("MineruProvider");
  r.add<MineruModelVersion>("MineruModelVersion");
  r.add<ConversionStorage>("ConversionStorage");
  // The proxy record is read in its JSON form and normalised under either name.
  r.add<ModelProxySettings>("ModelProxySettings");
  // Reading under this name therefore never gives back an unset mode: `{"mode":null}` is written
  // as `"mode":"system"`.
  r.add<ModelProxySettings>("ModelProxyWire");
  r.add<ProxyMode>("ProxyMode");
  r.add<McpServer>("McpServer");
  r.add<std::vector<McpServer>>("McpServers");
  r.add<Retrieval>("Retrieval");
  r.add<FileTypes>("FileTypes");
  r.add<NoteSettings>("NoteSettings");
  r.add<EditorMode>("EditorMode");
  r.add<UpdateSource>("UpdateSource");
  r.add<UpdateSettings>("UpdateSettings");
  r.add<McpToolInfo>("McpToolInfo");
  r.add<std::vector<McpToolInfo>>("McpToolInfos");
  r.add<Root>("Root");
  r.add<std::vector<Root>>("Roots");
  r.add<Access>("Access");
  r.add<DoclingProfile>("DoclingProfile");
  r.add<std::vector<DoclingProfile>>("DoclingProfiles");
  r.add<LocaleRegistry>("LocaleRegistry");
  r.add<InterfaceLocale>("InterfaceLocale");
  r.add<TrayLabels>("TrayLabels");
}

}  // namespace raz::protocol
