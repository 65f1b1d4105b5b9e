// Every record and enumeration of the settings family, with the small
// shared records and the interface locale registry they build on.
#pragma once

#include "protocol/locales/locales.h"
#include "protocol/settings/conversion.h"
#include "protocol/settings/model.h"
#include "protocol/settings/model_proxy.h"
#include "protocol/settings/preferences.h"
#include "protocol/settings/runtime_settings.h"
#include "protocol/settings/settings_record.h"
#include "protocol/settings/shared_records.h"
#include "protocol/settings/tool_servers.h"
