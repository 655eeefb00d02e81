// What a run has decided so far: its exit status and whether the usage text follows.
#pragma once

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_WRITE_ERROR = 1,
    EXIT_USAGE_ERROR = 10,
    EXIT_NO_SERVICE_MANAGER = 20,
};

struct RunState {
    int status = EXIT_OK;
    bool usageWanted = false;
};
