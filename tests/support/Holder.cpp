#include "Holder.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "ProcessInfo.h"

namespace pontrel {

Holder::Holder(uid_t uid, const std::function<std::string()>& take) {
    int result[2];
    int hold[2];
    if (::pipe(result) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(result[0]);
        ::close(hold[1]);
        if (!dropToUid(uid)) _exit(126);
        // After the drop, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::string line = take() + "\n";
        if (::write(result[1], line.data(), line.size()) < 0) _exit(1);
        char byte;
        (void)!::read(hold[0], &byte, 1);
        _exit(0);
    }
    ::close(result[1]);
    ::close(hold[0]);
    release_.reset(hold[1]);
    char buffer[256];
    ssize_t n = ::read(result[0], buffer, sizeof(buffer));
    if (n > 0) got_.assign(buffer, static_cast<size_t>(n));
    ::close(result[0]);
}

void Holder::release() {
    release_.reset();
    // Killed rather than told by the pipe, whose other end the holders made after it share.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    }
}

}  // namespace pontrel
