// A call that ends without its reply breaks the connection, so that nothing that comes later
// on it is taken for the reply to another call.
#include <gtest/gtest.h>
#include <pontrel/Client.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "Errors.h"
#include "Parcel.h"
#include "RemoteObject.h"
#include "Socket.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

TEST(RemoteObject, ACallThatEndsWithoutItsReplyBreaksTheConnection) {
    struct Case {
        const char* what;
        // Done to the connection before the call: `host` is the end a host would serve.
        std::function<void(int caller, int host)> before;
        int32_t status;
    };
    const Case cases[] = {
        {"a reply that does not come in time", [](int, int) {}, DEADLINE_PASSED},
        {"a malformed reply",
         [](int, int host) {
             const std::vector<uint8_t> garbage(10, 0);
             ASSERT_EQ(::send(host, garbage.data(), garbage.size(), MSG_NOSIGNAL), 10);
         },
         BAD_MESSAGE},
        {"a request that finds no room to go",
         [](int caller, int) {
             const std::vector<uint8_t> filler(4096, 0);
             while (::send(caller, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
             }
         },
         DEADLINE_PASSED},
    };
    for (const Case& c : cases) {
        UniqueFd host;
        UniqueFd caller;
        ASSERT_EQ(makeSocketPair(&host, &caller), 0);
        int callerFd = caller.get();
        auto remote = sp<RemoteObject>::make(std::move(caller));
        c.before(callerFd, host.get());
        pontrel::CallTimeout quick(50ms);
        Parcel reply;
        EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), c.status) << c.what;
        // The host, still there, is reached no more through this reference.
        EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), PEER_GONE) << c.what;
        EXPECT_FALSE(remote->alive()) << c.what;
    }
}

}  // namespace
