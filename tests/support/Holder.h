#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "UniqueFd.h"

namespace pontrel {

// A process of another uid that holds what it could get until released; what it got comes
// back as one line.
class Holder {
public:
    Holder(uid_t uid, const std::function<std::string()>& take);
    ~Holder() { release(); }

    const std::string& got() const { return got_; }
    // Ends the process, and with it everything it held.
    void release();

private:
    pid_t pid_ = -1;
    UniqueFd release_;
    std::string got_;
};

}  // namespace pontrel
