/*
 * Adds the command-line, agent artifact, local API, online import and converter types to a
 * registry owned by the caller, each under a module name and a type name. The integration tests
 * fill one empty registry through this function, find a type there by name, and call the probe
 * they get back to read a text and write it again. A type left out of this list is not found by
 * them, so its rows end in "no such type" instead of a parsing result.
 */
#include "protocol/registry.h"

#include "protocol/integration/integration.h"

namespace raz::protocol {

void register_integration_types(Registry& r) {
  // Command-line tool requests and replies.
  r.add<cli::Command>("cli", "Command");
  r.add<cli::MatchRequest>("cli", "MatchRequest");
  r.add<cli::MatchOptions>("cli", "MatchOptions");
  r.add<cli::MatchFilter>("cli", "MatchFilter");
  r.add<cli::SearchMode>("cli", "SearchMode");
  r.add<cli::MatchMode>("cli", "MatchMode");
  r.add<cli::OutputMode>("cli", "OutputMode");
  r.add<cli::Response>("cli", "Response");
  // Status, CheckOutput, AddOutput, SearchOutput and MatchOutput also travel as the "data" of a
  // Response. Their own entries let a record be read bare, so its errors can be checked without
  // the envelope around it.
  r.add<cli::Status>("cli", "Status");
  r.add<cli::CheckOutput>("cli", "CheckOutput");
  r.add<cli::Coverage>("cli", "Coverage");
  r.add<cli::AddOutput>("cli", "AddOutput");
  r.add<cli::SearchOutput>("cli", "SearchOutput");
  r.add<cli::SearchResult>("cli", "SearchResult");
  r.add<cli::MatchOutput>("cli", "MatchOutput");
  r.add<cli::MatchFile>("cli", "MatchFile");

  // Agent artifacts.
  r.add<agent_artifacts::Action>("agent_artifacts", "Action");
  r.add<agent_artifacts::Options>("agent_artifacts", "Options");
  r.add<agent_artifacts::Source>("agent_artifacts", "Source");
  r.add<agent_artifacts::ArtifactAgent>("agent_artifacts", "ArtifactAgent");
  r.add<agent_artifacts::ArtifactFormat>("agent_artifacts", "ArtifactFormat");

  // Local API access.
  r.add<api::ApiAction>("api", "ApiAction");
  r.add<api::ApiScope>("api", "ApiScope");

  // Online imports, the scraping service included.
  r.add<online_import::Action>("online_import", "Action");
  // Action and Source are also type names in agent_artifacts, so the module name keeps the pairs
  // apart. The tests ask for "agent_artifacts::Source" in full, while ApiAction, added once, is
  // looked up bare.
  r.add<online_import::Source>("online_import", "Source");
  r.add<online_import::Connection>("online_import", "Connection");
  r.add<online_import::Platform>("online_import", "Platform");
  r.add<online_import::Schedule>("online_import", "Schedule");
  r.add<online_import::ApiConfig>("online_import", "ApiConfig");
  r.add<online_import::ApiCleanup>("online_import", "ApiCleanup");
  r.add<online_import::ApiRequest>("online_import", "ApiRequest");
  r.add<online_import::HttpMethod>("online_import", "HttpMethod");
  r.add<online_import::NameValue>("online_import", "NameValue");
  r.add<online_import::ApifyAction>("online_import", "ApifyAction");
  r.add<online_import::ApifyMapping>("online_import", "ApifyMapping");

  // Converter installation request arguments.
  r.add<converter::ImportDoclingComponentArgs>("converter", "ImportDoclingComponentArgs");
  r.add<converter::InstallDoclingProfilesArgs>("converter", "InstallDoclingProfilesArgs");
  r.add<converter::InstallDoclingFromResourceArgs>("converter", "InstallDoclingFromResourceArgs");
}

}  // namespace raz::protocol
