// Every record of the integration family: the command-line tool protocol,
// agent artifacts, local API access, online imports and the converter
// installation requests.
#pragma once

#include "protocol/integration/agent_artifacts.h"
#include "protocol/integration/api_access.h"
#include "protocol/integration/apify.h"
#include "protocol/integration/cli_reply.h"
#include "protocol/integration/cli_request.h"
#include "protocol/integration/converter_args.h"
#include "protocol/integration/online_import.h"
#include "protocol/integration/online_import_sources.h"
