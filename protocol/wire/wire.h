// Every record of the service wire protocol: frames, operations with their
// arguments, and the service events.
#pragma once

#include "protocol/wire/chat_import_args.h"
#include "protocol/wire/credentials.h"
#include "protocol/wire/events.h"
#include "protocol/wire/frame.h"
#include "protocol/wire/operation.h"
#include "protocol/wire/query.h"
