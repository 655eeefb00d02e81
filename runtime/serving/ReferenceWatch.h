// A reference this process holds whose host is watched for its death. The host never answers
// on it unasked, so any hang-up is the end, and only a hang-up is: a host that is slow to take
// its attach messages has them wait here, each charged to whoever it was made for until the
// host has read it, and a send that fails for want of room or of descriptors is tried again
// later.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Charge.h"
#include "OutgoingMessage.h"
#include "RemoteObject.h"
#include "Served.h"
#include "ServingLimits.h"

namespace pontrel {

class ReferenceWatch final : public Served {
public:
    // Without onDeath, the watch is only there to send attach messages without blocking, and
    // ends once the host has read them all.
    ReferenceWatch(ServingContext& host, const ServingLimits& limits, sp<RemoteObject> reference,
                   std::function<void()> onDeath);
    [[nodiscard]] int start();

    const sp<RemoteObject>& reference() const { return reference_; }
    bool sendsOnly() const { return sendsOnly_; }
    size_t waiting() const;

    void onEvents(uint32_t events) override;
    // Sends at once when it can; otherwise it waits, charged to the payer. TRY_LATER when the
    // host already has as many waiting as it may, or the payer as many as it may hold;
    // PEER_GONE when the host has hung up, found out now.
    [[nodiscard]] int32_t queueAttach(UniqueFd descriptor, uid_t payer);
    // Ends the watch; onDeath does not run after this.
    void end();

private:
    // False once the host has gone; true when everything has gone or waits. hostRead: woken
    // because the host took something off its queue.
    bool flush(bool hostRead);
    // What those sent that the host has read were charged goes.
    void giveBackRead();
    // Once the host has read every attach message sent, a watch that only sends ends; until
    // then the kernel is asked again after a while.
    void followReader();
    // A send that failed for another reason than room is tried again after a while.
    void onStall() override;
    // The watch ends in the loop after the current batch, and then onDeath runs.
    void reportDeath();

    sp<RemoteObject> reference_;
    std::function<void()> onDeath_;
    // Only while attach messages wait or may be unread: most watches have none.
    struct Pending {
        OutgoingQueue attaches;
        // What each waiting attach message is charged to, in the queue's order.
        std::vector<Charge> charges;
        // And each one sent that the host may not have read yet.
        std::vector<Charge> unread;
        // How long after now the host is asked again whether it has read them.
        std::chrono::milliseconds followDelay{};
    };
    Pending& pending();
    size_t unreadCount() const;
    std::unique_ptr<Pending> pending_;
    // The limit per host when the watch began; no host could have more waiting anyway.
    uint32_t pendingLimit_;
    bool sendsOnly_;
    // Whether the loop's deadline for this watch is the one to ask again.
    bool followArmed_ = false;
    bool dead_ = false;
    bool ended_ = false;
};

}  // namespace pontrel
