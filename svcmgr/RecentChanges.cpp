/*
 * Keeps a bounded deque of changes with a running count of their name units.
 */
#include "RecentChanges.h"

namespace pontrel {

void RecentChanges::add(ChangeRecord change) {
    units_ += change.service.name.size();
    changes_.push_back(std::move(change));
    position_++;
    // Trims until both limits hold, but never the last change, even when its name alone exceeds
    // maxUnits_.
    while (changes_.size() > maxChanges_ || (units_ > maxUnits_ && changes_.size() > 1)) {
        units_ -= changes_.front().service.name.size();
        changes_.pop_front();
    }
}

std::vector<ChangeRecord> RecentChanges::after(uint64_t position, size_t budgetUnits,
                                               uint64_t* missed) const {
    uint64_t first = position_ - changes_.size() + 1;
    *missed = position + 1 < first ? first - position - 1 : 0;
    std::vector<ChangeRecord> out;
    size_t used = 0;
    for (size_t i = position < first ? 0 : position - first + 1; i < changes_.size(); i++) {
        size_t units = changes_[i].service.name.size() + UNITS_EACH;
        if (!out.empty() && used + units > budgetUnits) break;
        used += units;
        out.push_back(changes_[i]);
    }
    return out;
}

}  // namespace pontrel
