/*
 * Counts strong references atomically; the decrement that takes the count from one to zero deletes
 * the object.
 */
#include "RefBase.h"

namespace pontrel {

RefBase::~RefBase() = default;

void RefBase::incStrong() const {
    strong_.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::decStrong() const {
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int32_t RefBase::strongCount() const {
    return strong_.load(std::memory_order_relaxed);
}

}  // namespace pontrel
