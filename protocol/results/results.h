// Every record of the service's results.
#pragma once

#include "protocol/results/answer_context.h"
#include "protocol/results/chat_import.h"
#include "protocol/results/conversations.h"
#include "protocol/results/docling.h"
#include "protocol/results/evidence.h"
#include "protocol/results/explore.h"
#include "protocol/results/files.h"
#include "protocol/results/fold.h"
#include "protocol/results/index_history.h"
#include "protocol/results/index_status.h"
#include "protocol/results/notes.h"
#include "protocol/results/output.h"
#include "protocol/results/query.h"
#include "protocol/results/service_info.h"
#include "protocol/results/snapshot.h"
