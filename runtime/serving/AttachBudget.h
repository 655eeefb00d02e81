// Bounds the attach messages that wait for their hosts, each holding a descriptor, by the uid
// each is charged to: the one whose request made the reference, never the host's owner.
#pragma once

#include <sys/types.h>

class AttachBudget {
public:
    // False when the uid has no room for one more.
    virtual bool reserveAttach(uid_t uid) = 0;
    virtual void releaseAttach(uid_t uid) = 0;

protected:
    ~AttachBudget() = default;
};
