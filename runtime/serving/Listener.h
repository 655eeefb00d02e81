// A listening socket: every connection it accepts joins the host, served by one service.
#pragma once

#include <pontrel/Service.h>

#include <cstdint>

#include "Served.h"
#include "ServingLimits.h"
#include "UniqueFd.h"

namespace pontrel {

class Listener : public Served {
public:
    Listener(ServingContext& host, const ServingLimits& limits, UniqueFd fd,
             sp<pontrel::Service> service);
    [[nodiscard]] int start();

    void onEvents(uint32_t events) override;

private:
    // Out of descriptors: takes the connection that waits and closes it at once, rather than
    // leave it queued and the loop waking for it over and over.
    void refuseOne();

    UniqueFd fd_;
    sp<pontrel::Service> service_;
    // Held only to be given back when the descriptor table is full, so that refusing still
    // has a descriptor to accept into.
    UniqueFd reserve_;
};

}  // namespace pontrel
