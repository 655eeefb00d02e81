#include <gtest/gtest.h>
#include <pontrel/Client.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "BlockingHook.h"
#include "Errors.h"
#include "Parcel.h"
#include "RemoteObject.h"
#include "Socket.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

// A message without data or descriptors, written out by hand.
std::vector<uint8_t> header(uint8_t version, uint8_t type, uint8_t status) {
    return {0x4E,    0x54, 0x52, 0x4C,                  // magic
            version, 0,    0,    0,    type, 0, 0, 0,   // version, type
            0,       0,    0,    0,    0,    0, 0, 0,   // code, flags
            status,  0,    0,    0,                     // status
            0,       0,    0,    0,    0,    0, 0, 0};  // data size, descriptors
}

TEST(RemoteObject, TakesOnlyAReplyOfItsOwnVersionForTheAnswer) {
    std::vector<uint8_t> badMagic = header(1, 2, 0);
    badMagic[3] = 0;
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        int32_t status;
        bool broken;
    };
    const Case cases[] = {
        {"a reply", header(1, 2, 7), 7, false},
        {"a reply of version 2", header(2, 2, 7), VERSION_MISMATCH, true},
        {"the first two words of version 2",
         {0x4E, 0x54, 0x52, 0x4C, 2, 0, 0, 0},
         VERSION_MISMATCH,
         true},
        {"a transaction", header(1, 1, 0), BAD_MESSAGE, true},
        {"an attach", header(1, 3, 0), BAD_MESSAGE, true},
        {"no magic", badMagic, BAD_MESSAGE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd hostEnd;
        UniqueFd callerEnd;
        ASSERT_EQ(makeSocketPair(&hostEnd, &callerEnd), 0);
        auto remote = sp<RemoteObject>::make(std::move(callerEnd));
        // The host reads the call and answers with the bytes; its end stays open.
        std::thread host([&] {
            std::vector<uint8_t> call(MAX_PACKET_SIZE);
            if (::recv(hostEnd.get(), call.data(), call.size(), 0) > 0) {
                (void)::send(hostEnd.get(), c.answer.data(), c.answer.size(), 0);
            }
        });
        Parcel reply;
        EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), c.status);
        host.join();
        EXPECT_EQ(remote->alive(), !c.broken);
        if (c.broken) {
            EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), PEER_GONE);
        }
    }
}

// A call that ends without its reply breaks the connection, so that nothing that comes later
// on it is taken for the reply to another call.
TEST(RemoteObject, ACallThatEndsWithoutItsReplyBreaksTheConnection) {
    struct Case {
        const char* what;
        // Done to the connection before the call: `host` is the end a host would serve.
        std::function<void(int caller, int host)> before;
        int32_t status;
        // Whether the process is asked to stop while it calls.
        bool stopping = false;
    };
    const auto fillQueue = [](int caller, int) {
        const std::vector<uint8_t> filler(4096, 0);
        while (::send(caller, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
    };
    const Case cases[] = {
        {"a reply that does not come in time", [](int, int) {}, DEADLINE_PASSED},
        {"a malformed reply",
         [](int, int host) {
             const std::vector<uint8_t> garbage(10, 0);
             ASSERT_EQ(::send(host, garbage.data(), garbage.size(), MSG_NOSIGNAL), 10);
         },
         BAD_MESSAGE},
        {"a request that finds no room to go", fillQueue, DEADLINE_PASSED},
        {"a request that finds no room while the process stops", fillQueue, INTERRUPTED, true},
    };
    for (const Case& c : cases) {
        UniqueFd host;
        UniqueFd caller;
        ASSERT_EQ(makeSocketPair(&host, &caller), 0);
        int callerFd = caller.get();
        auto remote = sp<RemoteObject>::make(std::move(caller));
        c.before(callerFd, host.get());
        pontrel::CallTimeout quick(50ms);
        UniqueFd stopRead;
        UniqueFd stopWrite;
        if (c.stopping) {
            ASSERT_EQ(makeSocketPair(&stopRead, &stopWrite), 0);
            ASSERT_EQ(::send(stopWrite.get(), "x", 1, MSG_NOSIGNAL), 1);
            setStopDescriptor(stopRead.get());
        }
        Parcel reply;
        EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), c.status) << c.what;
        setStopDescriptor(-1);
        // The host, still there, is reached no more through this reference.
        EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), PEER_GONE) << c.what;
        EXPECT_FALSE(remote->alive()) << c.what;
    }
}

// A connection used again waits for its answers in the receive itself: the deadline still
// ends the wait, and a slow answer still lets the caller's output go first.
TEST(RemoteObject, ACallAfterTheFirstStillEndsByItsDeadline) {
    UniqueFd host;
    UniqueFd caller;
    ASSERT_EQ(makeSocketPair(&host, &caller), 0);
    auto remote = sp<RemoteObject>::make(std::move(caller));
    // The host answers the first call only.
    std::thread answering([&] {
        std::vector<uint8_t> call(MAX_PACKET_SIZE);
        if (::recv(host.get(), call.data(), call.size(), 0) > 0) {
            std::vector<uint8_t> answer = header(1, 2, 0);
            (void)::send(host.get(), answer.data(), answer.size(), 0);
        }
    });
    pontrel::CallTimeout quick(100ms);
    Parcel reply;
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
    answering.join();
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), DEADLINE_PASSED);
}

}  // namespace
