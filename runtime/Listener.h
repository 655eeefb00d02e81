// A listening socket: every connection it accepts joins the host, served by one object.
#pragma once

#include <cstdint>

#include "LocalObject.h"
#include "ObjectHost.h"
#include "UniqueFd.h"

class Listener : public Served {
public:
    Listener(ObjectHost& host, UniqueFd fd, sp<LocalObject> object);
    [[nodiscard]] int start();

    void onEvents(uint32_t events) override;

private:
    // Out of descriptors: takes the connection that waits and closes it at once, rather than
    // leave it queued and the loop waking for it over and over.
    void refuseOne();

    UniqueFd fd_;
    sp<LocalObject> object_;
    // Held only to be given back when the descriptor table is full, so that refusing still
    // has a descriptor to accept into.
    UniqueFd reserve_;
};
