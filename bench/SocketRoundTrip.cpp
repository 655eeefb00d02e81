// socket-round-trip: the floor under every transaction. Two processes on a SOCK_SEQPACKET
// socket pair; the parent sends a small packet, the child answers with one of the same size.
// Prints the median time of one round trip in nanoseconds, over ROUNDS batches of BATCH round
// trips each. With PAUSE_US, the parent sleeps that long before every round trip, so that each
// one has to wake a peer that has gone idle, as a short-lived tool's first call does. PLACE is
// "any" (the scheduler decides), "same" (both processes on CPU 0) or "cross" (the parent on
// CPU 0, the child on CPU 1): on a virtual machine a wake-up across CPUs can cost several times
// one on the same CPU.
//
//   socket-round-trip [ROUNDS [BATCH [PAUSE_US [PLACE]]]]
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// About the size of a lookup request: header and a short name.
constexpr size_t PACKET_SIZE = 64;

long nowNanos() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void echoUntilClosed(int fd) {
    char packet[PACKET_SIZE];
    for (;;) {
        ssize_t n = recv(fd, packet, sizeof(packet), 0);
        if (n <= 0 || send(fd, packet, static_cast<size_t>(n), 0) != n) _exit(0);
    }
}

void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

bool roundTrip(int fd) {
    char packet[PACKET_SIZE] = {1};
    if (send(fd, packet, sizeof(packet), 0) != static_cast<ssize_t>(sizeof(packet))) return false;
    return recv(fd, packet, sizeof(packet), 0) == static_cast<ssize_t>(sizeof(packet));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    int batch = argc > 2 ? std::atoi(argv[2]) : 2000;
    int pauseMicros = argc > 3 ? std::atoi(argv[3]) : 0;
    const char* place = argc > 4 ? argv[4] : "any";
    bool pinned = std::strcmp(place, "any") != 0;
    bool cross = std::strcmp(place, "cross") == 0;
    if (rounds < 1 || batch < 1 || pauseMicros < 0 ||
        (pinned && !cross && std::strcmp(place, "same"))) {
        std::fprintf(stderr,
                     "usage: socket-round-trip [ROUNDS [BATCH [PAUSE_US [any|same|cross]]]]\n");
        return 2;
    }
    if (pinned) pinTo(0);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 1;
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        if (cross) pinTo(1);
        close(fds[0]);
        echoUntilClosed(fds[1]);
    }
    close(fds[1]);
    std::vector<long> perTrip;
    for (int i = 0; i < 100; i++) roundTrip(fds[0]);
    for (int r = 0; r < rounds; r++) {
        long spent = 0;
        for (int i = 0; i < batch; i++) {
            if (pauseMicros > 0) usleep(static_cast<useconds_t>(pauseMicros));
            long start = nowNanos();
            if (!roundTrip(fds[0])) return 1;
            spent += nowNanos() - start;
        }
        perTrip.push_back(spent / batch);
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
    std::sort(perTrip.begin(), perTrip.end());
    std::printf("%ld\n", perTrip[perTrip.size() / 2]);
    return 0;
}
