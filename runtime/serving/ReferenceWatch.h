// A reference this process holds whose host is watched for its death. The host never answers
// on it unasked, so any hang-up is the end, and only a hang-up is: a host that is slow to take
// its attach messages has them wait here, charged to whoever asked for each reference.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "AttachQueue.h"
#include "OutgoingMessage.h"
#include "RemoteObject.h"
#include "Served.h"
#include "ServingLimits.h"

namespace pontrel {

class ReferenceWatch : public Served,
                       public AttachQueue,
                       public std::enable_shared_from_this<ReferenceWatch> {
public:
    // Without onDeath, the watch is only there to send attach messages without blocking, and
    // ends once none waits.
    ReferenceWatch(ServingContext& host, const ServingLimits& limits, sp<RemoteObject> reference,
                   std::function<void()> onDeath);
    [[nodiscard]] int start();

    const sp<RemoteObject>& reference() const { return reference_; }
    bool sendsOnly() const { return sendsOnly_; }

    void onEvents(uint32_t events) override;
    // Charged to callerUid(). TRY_LATER when the host already has as many waiting as it may,
    // or the caller as many as its quota and share allow.
    [[nodiscard]] int32_t queueAttach(UniqueFd descriptor) override;
    bool mayQueueFromThisThread() const override { return loop_.mayCallFromThisThread(); }
    // Ends the watch; onDeath does not run after this.
    void end();

private:
    // False when the host has failed.
    bool flush();
    // Gives back the charges of the attach messages that have gone.
    void releaseSent();
    // The watch ends in the loop after the current batch, and then onDeath runs.
    void reportDeath();

    sp<RemoteObject> reference_;
    std::function<void()> onDeath_;
    bool sendsOnly_;
    size_t pendingLimit_;
    OutgoingQueue attaches_;
    // Whom each waiting attach message is charged to, in the queue's order.
    std::deque<uid_t> charges_;
    bool dead_ = false;
    bool ended_ = false;
};

}  // namespace pontrel
