// Bounds the attach messages that wait, each holding a descriptor, across every watch that
// shares the budget.
#pragma once

class AttachBudget {
public:
    // False when there is no room for one more.
    virtual bool reserveAttach() = 0;
    virtual void releaseAttach() = 0;

protected:
    ~AttachBudget() = default;
};
