// Where the attach messages of a reference go while an event loop watches its connection:
// queued there, they never block on a host that does not read.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "UniqueFd.h"

namespace pontrel {

class AttachQueue {
public:
    // Sends or queues an attach message with the descriptor, made for `payer`, who pays for
    // it while it waits. Fails once the host is gone.
    [[nodiscard]] virtual int32_t queueAttach(UniqueFd descriptor, uid_t payer) = 0;
    // True on the thread that may queue: the loop's, or any while no thread runs the loop.
    virtual bool mayQueueFromThisThread() const = 0;

protected:
    ~AttachQueue() = default;
};

}  // namespace pontrel
