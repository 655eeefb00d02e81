// A reference this process holds whose host is watched for its death. The host never answers
// on it unasked, so any hang-up is the end; attach messages for the reference queue here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "AttachBudget.h"
#include "AttachQueue.h"
#include "ObjectHost.h"
#include "OutgoingMessage.h"
#include "RemoteObject.h"

class ReferenceWatch : public Served,
                       public AttachQueue,
                       public std::enable_shared_from_this<ReferenceWatch> {
public:
    ReferenceWatch(ObjectHost& host, sp<RemoteObject> reference, std::function<void()> onDeath,
                   AttachBudget* budget);
    [[nodiscard]] int start();

    const sp<RemoteObject>& reference() const { return reference_; }

    void onEvents(uint32_t events) override;
    // The host stopped taking attach messages.
    void onStall() override { reportDeath(); }
    int32_t queueAttach(UniqueFd descriptor) override;
    // Ends the watch; onDeath does not run after this.
    void end();

private:
    // False when the host has failed.
    bool flush();
    // Brings the budget to what waits now; false when it has no room.
    bool settleBudget();
    // The watch ends in the loop after the current batch, and then onDeath runs.
    void reportDeath();

    sp<RemoteObject> reference_;
    std::function<void()> onDeath_;
    OutgoingQueue attaches_;
    AttachBudget* budget_;
    // The waiting attaches reserved from the budget.
    size_t reserved_ = 0;
    bool dead_ = false;
    bool ended_ = false;
};
