// The site-record commands, answered inside the dispatcher on the main
// thread: each opens its own connection to raz.sqlite and closes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "src/app_state.h"
#include "src/channel/sites.h"
#include "src/dispatcher/arguments.h"

namespace raz::app::channel {

base::Result<std::vector<Record>> list_sites(dispatch::Caller caller, std::shared_ptr<AppState> state);
base::Result<void> save_site(dispatch::Caller caller, std::shared_ptr<AppState> state, Record record);
base::Result<void> delete_site(dispatch::Caller caller, std::shared_ptr<AppState> state, std::string id,
                               bool published);

}  // namespace raz::app::channel
