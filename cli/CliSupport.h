#pragma once

// Pieces every folidex-cli command shares, a room each: exit codes and the
// usage error, what a command prints (plainly or as JSON), the options, the
// sources with their passwords, and the callbacks that tell a job's progress.
#include "cli/Arguments.h"
#include "cli/ConsoleCallbacks.h"
#include "cli/Report.h"
#include "cli/Sources.h"
#include "cli/Usage.h"
