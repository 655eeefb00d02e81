// Decides which connections a host takes on, by the uid each is made for, and hears when each
// admitted one ends: the accounting of a daemon that many users share.
#pragma once

#include <sys/types.h>

class ConnectionGate {
public:
    // False: the connection is closed at once. The pid is of the process that connected, or
    // that sent the attach message.
    virtual bool admit(uid_t uid, pid_t pid) = 0;
    virtual void release(uid_t uid) = 0;

protected:
    ~ConnectionGate() = default;
};
