// A program of someone else's that uses the library beside names of its own and a header
// full of macros: it must build with both, and link with the shared and the static library.
#include <curses.h>
#include <pontrel/Client.h>
#include <pontrel/Service.h>
#include <pontrel/ServiceHost.h>

#include <cstdio>

// Names the library uses inside, which a program may have for its own.
int setNonBlocking(int fd) {
    return fd;
}
int writeAll(int fd, const char*, size_t) {
    return fd;
}
struct EventLoop {
    int stopped = 0;
};

class Quiet : public pontrel::Service {
public:
    Quiet() : Service(pontrel::String16("neighbour.IQuiet")) {}
    int32_t onTransact(uint32_t, pontrel::Parcel&, pontrel::Parcel*, uint32_t) override {
        return pontrel::NO_SUCH_CODE;
    }
};

int main() {
    pontrel::Parcel data;
    pontrel::sp<Quiet> quiet = pontrel::sp<Quiet>::make();
    pontrel::Parcel reply;
    int32_t status = quiet->sendTransaction(pontrel::INTERFACE_QUERY_CODE, data, &reply);
    EventLoop loop;
    bool named = status == pontrel::STATUS_OK && reply.readString16() == quiet->interfaceName();
    std::printf("%s\n", named && setNonBlocking(3) == 3 && writeAll(4, "", 0) == 4 &&
                                loop.stopped == 0 && OK == 0
                            ? "neighbours"
                            : "clash");
    return named ? 0 : 1;
}
