// The last changes to the registry, numbered from 1 in the order they happened, for the
// watchers that ask for those after the last one they saw. It keeps a bounded number, and
// names of a bounded length in all, the oldest going first; a watcher that fell behind is
// told how many it missed. What it holds is svcmgr's own: it is there whoever watches, and
// no watcher makes it grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "ServiceManagerProtocol.h"

namespace pontrel {

class RecentChanges {
public:
    static constexpr size_t MAX_CHANGES = 1024;
    static constexpr size_t MAX_UNITS = 256 * 1024;
    // What a change takes on the wire beside the units of its name, in units: less than this.
    static constexpr size_t UNITS_EACH = 32;

    explicit RecentChanges(size_t maxChanges = MAX_CHANGES, size_t maxUnits = MAX_UNITS)
        : maxChanges_(maxChanges), maxUnits_(maxUnits) {}

    // The number of the last change; 0 before any.
    uint64_t position() const { return position_; }
    void add(ChangeRecord change);
    // The changes after the position, oldest first, until their units (with UNITS_EACH each)
    // add up to about the budget, and at least one. *missed: those after the position that
    // are no longer kept. The position must not be past position().
    std::vector<ChangeRecord> after(uint64_t position, size_t budgetUnits, uint64_t* missed) const;

private:
    size_t maxChanges_;
    size_t maxUnits_;
    // The changes numbered position_ - size() + 1 to position_.
    std::deque<ChangeRecord> changes_;
    size_t units_ = 0;
    uint64_t position_ = 0;
};

}  // namespace pontrel
