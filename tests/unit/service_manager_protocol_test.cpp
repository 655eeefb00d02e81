// The service manager's requests and replies as bytes, written out by hand. Each is checked
// against its writer and against its reader on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "Errors.h"
#include "ParcelDescriptors.h"
#include "RemoteObject.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"

using namespace pontrel;

namespace {

using Bytes = std::vector<uint8_t>;

// "ab": its length in units, the units, a 0 unit, padding to a word.
#define AB 0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00
// "ab" described: owner 1000, pid 0x1234, since 2^32 + 2 ms, connection 7.
#define AB_RECORD                                                                                 \
    AB, 0xe8, 0x03, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, \
        0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
// 64-bit values, the low word first.
#define U64(low, high) low, 0x00, 0x00, 0x00, high, 0x00, 0x00, 0x00
// Eight 0xff bytes. The usage reply case puts them where usage holds NO_LIMIT: its fifth quota and
// its byte share.
#define NONE 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff

// Each call opens a fresh descriptor. The tests use these wherever a parcel must adopt real
// descriptors, where only their count matters.
UniqueFd devNull() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// A reference to nobody in particular, for a writer to make another of.
sp<RemoteObject> someReference(UniqueFd* host) {
    // One end of the pair becomes the reference; the other goes back through host, which each
    // caller keeps open for its whole test.
    UniqueFd holder;
    EXPECT_EQ(makeSocketPair(host, &holder), 0);
    return sp<RemoteObject>::make(std::move(holder));
}

// Each case's writer output is compared with the table's bytes and descriptor count. Separately,
// the table's bytes alone, with that many fresh descriptors, are given to the reader. Writer and
// reader are thus each held to the hand layout, without one checking the other.
TEST(ServiceManagerProtocol, RequestsAndRepliesOnTheWire) {
    UniqueFd host;
    sp<RemoteObject> reference = someReference(&host);
    const String16 ab(u"ab", 2);
    // A since value of 2^32 + 2 makes both words of the 64-bit field nonzero. AB_RECORD's low word
    // 0x02 and high word 0x01 would then catch swapped halves.
    const ServiceRecord abRecord{ab, 1000, 0x1234, (int64_t{1} << 32) + 2, 7};
    UsageRecord usage;
    usage.uid = 1000;
    usage.held = {1, 2, 3, 4, 5};
    // The fifth quota and byteShare are NO_LIMIT, which goes on the wire as NONE. The other values
    // are small and distinct so that a misplaced field shows.
    usage.quota = {6, 7, 8, 9, NO_LIMIT};
    usage.descriptorShare = 10;
    usage.byteShare = NO_LIMIT;
    // In the watch reply bytes, NAME_REMOVED is the kind word 0x02, followed by 3 as a 64-bit
    // value and then all of AB_RECORD.
    const ChangeRecord removal{NAME_REMOVED, 3, abRecord};
    // These are named so writers can take their address: a pointer stands for a cursor that may be
    // absent, and nullptr for none.
    const uid_t uid1000 = 1000;
    const uint64_t position5 = 5;
    // descriptors is both the count the writer must produce and the number of fresh descriptors
    // given to the reader with the bytes.
    struct Case {
        const char* what;
        Bytes bytes;
        size_t descriptors;
        std::function<int32_t(Parcel&)> write;
        // Reads the bytes and says whether they read as what was written.
        std::function<bool(Parcel&)> read;
    };
    const Case cases[] = {
        {"register",
         {AB, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         1,
         [&](Parcel& p) { return writeRegisterRequest(p, ab, devNull()); },
         [&](Parcel& p) {
             // The reader gets a fresh descriptor rather than the written one, so only its
             // validity can be checked.
             String16 name;
             UniqueFd object;
             return readRegisterRequest(p, &name, &object) == STATUS_OK && name == ab &&
                    object.valid();
         }},
        {"lookup",
         {AB},
         0,
         [&](Parcel& p) { return writeLookupRequest(p, ab); },
         [&](Parcel& p) {
             String16 name;
             return readLookupRequest(p, &name) == STATUS_OK && name == ab;
         }},
        {"lookup reply, a reference",
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         1,
         [&](Parcel& p) { return writeLookupReply(p, reference); },
         [&](Parcel& p) {
             // The object is built from a fresh descriptor, not from the written reference, so
             // only non-null is checked.
             sp<IBinder> object;
             return readLookupReply(p, &object) == STATUS_OK && object != nullptr;
         }},
        {"lookup reply, null",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeLookupReply(p, nullptr); },
         [&](Parcel& p) {
             // Starting from a live reference shows that the reader clears the object when the
             // kind word is 0.
             sp<IBinder> object = reference;
             return readLookupReply(p, &object) == STATUS_OK && object == nullptr;
         }},
        {"enumerate, the first page",
         {0x00, 0x00, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeEnumerateRequest(p, nullptr); },
         [&](Parcel& p) {
             // after starts set, so the 0 flag word must clear it.
             std::optional<String16> after = ab;
             return readEnumerateRequest(p, &after) == STATUS_OK && !after;
         }},
        {"enumerate, after a cursor",
         {0x01, 0x00, 0x00, 0x00, AB},
         0,
         [&](Parcel& p) { return writeEnumerateRequest(p, &ab); },
         [&](Parcel& p) {
             std::optional<String16> after;
             return readEnumerateRequest(p, &after) == STATUS_OK && after == ab;
         }},
        {"enumerate reply",
         {0x02, 0x00, 0x00, 0x00,                          // two names
          0x01, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00,  // "a"
          AB,                                              // "ab"
          0x01, 0x00, 0x00, 0x00},                         // more
         0,
         [&](Parcel& p) {
             // "a" is its length word, the unit and a terminator unit, 8 bytes with no padding.
             // "ab" needs 6 bytes after its length word, padded to 8, as AB shows.
             return writeEnumerateReply(p, {String16(u"a", 1), ab}, true);
         },
         [&](Parcel& p) {
             std::vector<String16> names;
             // more starts false, so the trailing 1 word must set it.
             bool more = false;
             // A nullptr cursor gives the reader no earlier name to compare with. The refusal test
             // passes one.
             return readEnumerateReply(p, nullptr, &names, &more) == STATUS_OK &&
                    names == std::vector<String16>{String16(u"a", 1), ab} && more;
         }},
        {"describe, after a cursor",
         {0x01, 0x00, 0x00, 0x00, AB},
         0,
         [&](Parcel& p) { return writeDescribeRequest(p, &ab); },
         [&](Parcel& p) {
             std::optional<String16> after;
             return readDescribeRequest(p, &after) == STATUS_OK && after == ab;
         }},
        {"describe reply",
         {0x01, 0x00, 0x00, 0x00, AB_RECORD, 0x00, 0x00, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeDescribeReply(p, {abRecord}, false); },
         [&](Parcel& p) {
             std::vector<ServiceRecord> services;
             // more starts true, so the trailing 0 word must clear it.
             bool more = true;
             return readDescribeReply(p, nullptr, &services, &more) == STATUS_OK &&
                    services == std::vector<ServiceRecord>{abRecord} && !more;
         }},
        {"usage, the first page",
         {0x00, 0x00, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeUsageRequest(p, nullptr); },
         [&](Parcel& p) {
             // after starts set, so the 0 flag word must reset it.
             std::optional<uid_t> after = 1;
             return readUsageRequest(p, &after) == STATUS_OK && !after;
         }},
        {"usage, after a uid",
         {0x01, 0x00, 0x00, 0x00, 0xe8, 0x03, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeUsageRequest(p, &uid1000); },
         [&](Parcel& p) {
             std::optional<uid_t> after;
             // 0xe8 0x03 is 1000 in little-endian order.
             return readUsageRequest(p, &after) == STATUS_OK && after == 1000u;
         }},
        {"usage reply",
         {0x01,       0x00,      0x00,      0x00,  // one uid
          0xe8,       0x03,      0x00,      0x00,  // 1000
          U64(1, 0),  U64(6, 0), U64(2, 0), U64(7, 0), U64(3, 0),
          U64(8, 0),  U64(4, 0), U64(9, 0), U64(5, 0), NONE,  // held and quota of each resource
          U64(10, 0), NONE,                                   // the shares
          0x01,       0x00,      0x00,      0x00},            // more
         0,
         [&](Parcel& p) { return writeUsageReply(p, {usage}, true); },
         [&](Parcel& p) {
             // The record's bytes interleave held and quota per resource: held 1, quota 6, held 2,
             // quota 7, and so on. Then come descriptorShare 10 and byteShare as NONE.
             std::vector<UsageRecord> uids;
             bool more = false;
             return readUsageReply(p, nullptr, &uids, &more) == STATUS_OK &&
                    uids == std::vector<UsageRecord>{usage} && more;
         }},
        {"watch, the position now",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeWatchRequest(p, nullptr, 0); },
         [&](Parcel& p) {
             // Both start at other values, so a reader that skipped either field would fail.
             std::optional<uint64_t> after = 1;
             int32_t wait = -1;
             return readWatchRequest(p, &after, &wait) == STATUS_OK && !after && wait == 0;
         }},
        {"watch, after a position",
         {0x01, 0x00, 0x00, 0x00, U64(5, 0), 0xe8, 0x03, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeWatchRequest(p, &position5, 1000); },
         [&](Parcel& p) {
             // After the flag comes position 5 as a 64-bit value, then the wait of 1000 as a
             // 32-bit word.
             std::optional<uint64_t> after;
             int32_t wait = 0;
             return readWatchRequest(p, &after, &wait) == STATUS_OK && after == 5u && wait == 1000;
         }},
        {"watch reply",
         {U64(2, 0),                                     // missed
          0x01, 0x00, 0x00, 0x00,                        // one change
          0x02, 0x00, 0x00, 0x00, U64(3, 0), AB_RECORD,  // removed, when, the name
          U64(8, 0)},                                    // the position after it
         0,
         [&](Parcel& p) { return writeWatchReply(p, 2, {removal}, 8); },
         [&](Parcel& p) {
             uint64_t missed = 0;
             uint64_t position = 0;
             std::vector<ChangeRecord> changes;
             // Asked from 5, the reply's 2 missed and 1 change add to 3, exactly the distance to
             // position 8. The refusal test shows that a missed count larger than that distance is
             // refused.
             return readWatchReply(p, &position5, &missed, &changes, &position) == STATUS_OK &&
                    missed == 2 && changes == std::vector<ChangeRecord>{removal} && position == 8;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parcel written;
        // A writer failure returns from the whole test, so later cases do not run.
        ASSERT_EQ(c.write(written), STATUS_OK);
        EXPECT_EQ(Bytes(written.data(), written.data() + written.dataSize()), c.bytes);
        EXPECT_EQ(written.descriptorCount(), c.descriptors);

        Parcel received;
        std::vector<UniqueFd> fds;
        for (size_t i = 0; i < c.descriptors; i++) fds.push_back(devNull());
        // The received parcel is built from the table's bytes, not the written ones, so the reader
        // is held to the hand layout even when the writer departs from it.
        ParcelDescriptors::adopt(received, c.bytes, std::move(fds));
        EXPECT_TRUE(c.read(received));
    }
}

}  // namespace

namespace {

// A service manager that answers every request with the same bytes and descriptors.
class FixedAnswer : public IBinder {
public:
    FixedAnswer(Bytes bytes, size_t descriptors)
        : bytes_(std::move(bytes)), descriptors_(descriptors) {}
    // The code, request and flags are ignored. Each call makes fresh descriptors, so the same
    // answer can be adopted again and again.
    int32_t sendTransaction(uint32_t, const Parcel&, Parcel* reply, uint32_t) override {
        std::vector<UniqueFd> fds;
        for (size_t i = 0; i < descriptors_; i++) fds.push_back(devNull());
        ParcelDescriptors::adopt(*reply, bytes_, std::move(fds));
        return STATUS_OK;
    }

private:
    Bytes bytes_;
    size_t descriptors_;
};

// Pages must advance and a watch must not go back, so that a client's paging and watching end
// whatever a broken service manager answers.
TEST(ServiceManagerProtocol, PagesThatGoBackAreRefused) {
    const String16 ab(u"ab", 2);
    const uid_t uid1000 = 1000;
    const uint64_t position9 = 9;
    struct Case {
        const char* what;
        Bytes bytes;
        std::function<int32_t(Parcel&)> read;
    };
    const Case cases[] = {
        {"a described name not after the cursor",
         {0x01, 0x00, 0x00, 0x00, AB_RECORD, 0x00, 0x00, 0x00, 0x00},
         [&](Parcel& p) {
             // The cursor is ab and the one record described is also ab, which is not after it.
             std::vector<ServiceRecord> services;
             bool more = false;
             return readDescribeReply(p, &ab, &services, &more);
         }},
        {"a uid not after the cursor",
         {0x01,      0x00,      0x00,      0x00,      0xe8,      0x03,      0x00,      0x00,
          U64(0, 0), U64(0, 0), U64(0, 0), U64(0, 0), U64(0, 0), U64(0, 0), U64(0, 0), U64(0, 0),
          U64(0, 0), U64(0, 0), U64(0, 0), U64(0, 0), 0x00,      0x00,      0x00,      0x00},
         [&](Parcel& p) {
             // The one uid is 1000 and so is the cursor. The twelve zero 64-bit values fill five
             // held counts, five quotas and the two shares.
             std::vector<UsageRecord> uids;
             bool more = false;
             return readUsageReply(p, &uid1000, &uids, &more);
         }},
        {"a watch's position before the one asked from",
         {U64(0, 0), 0x00, 0x00, 0x00, 0x00, U64(8, 0)},
         [&](Parcel& p) {
             // Asked from 9, the reply claims position 8, with nothing missed and no changes.
             uint64_t missed = 0;
             uint64_t position = 0;
             std::vector<ChangeRecord> changes;
             return readWatchReply(p, &position9, &missed, &changes, &position);
         }},
        {"a watch's changes beyond its position",
         {U64(1, 0), 0x00, 0x00, 0x00, 0x00, U64(9, 0)},
         [&](Parcel& p) {
             // Position 9 equals the one asked from, yet one change is counted as missed.
             uint64_t missed = 0;
             uint64_t position = 0;
             std::vector<ChangeRecord> changes;
             return readWatchReply(p, &position9, &missed, &changes, &position);
         }},
        {"a watch waiting less than no time",
         {0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff},
         [&](Parcel& p) {
             // The flag is 0 and the wait word is all ones, which reads as -1.
             std::optional<uint64_t> after;
             int32_t wait = 0;
             return readWatchRequest(p, &after, &wait);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parcel parcel;
        // These replies carry no descriptors. Each must be refused by the reader itself with
        // INVALID_VALUE.
        ParcelDescriptors::adopt(parcel, c.bytes, {});
        EXPECT_EQ(c.read(parcel), INVALID_VALUE);
    }
}

// Each malformed reply is checked twice. The reader alone reports INVALID_VALUE; requestLookup
// reading the same reply through FixedAnswer reports BAD_MESSAGE. Both must leave object null.
TEST(ServiceManagerProtocol, ALookupReplyThatCannotBeReadFindsNothingAndSaysSo) {
    struct Case {
        const char* what;
        Bytes bytes;
        size_t descriptors;
    };
    // The accepted reference reply is the word 1 then the word 0, with one descriptor. These cases
    // cut it short, change its kind word, drop its descriptor, or set its second word to 1 with
    // only one descriptor.
    const Case cases[] = {
        {"nothing", {}, 0},
        {"half an object", {0x01, 0x00, 0x00, 0x00}, 1},
        {"an unknown kind", {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1},
        {"a reference without its descriptor", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0},
        {"a reference past the descriptors", {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 1},
    };
    UniqueFd host;
    sp<RemoteObject> reference = someReference(&host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parcel reply;
        std::vector<UniqueFd> fds;
        for (size_t i = 0; i < c.descriptors; i++) fds.push_back(devNull());
        ParcelDescriptors::adopt(reply, c.bytes, std::move(fds));
        // The object is reset to a live reference before each read, so a null afterwards shows the
        // failure cleared it.
        sp<IBinder> object = reference;
        EXPECT_EQ(readLookupReply(reply, &object), INVALID_VALUE);
        EXPECT_EQ(object, nullptr);

        FixedAnswer manager(c.bytes, c.descriptors);
        object = reference;
        EXPECT_EQ(requestLookup(manager, String16(u"ab", 2), &object), BAD_MESSAGE);
        EXPECT_EQ(object, nullptr);
    }
}

// Whatever the request, a reply that cannot be read is the service manager's fault, told as
// BAD_MESSAGE, never as a bad value of the caller's.
TEST(ServiceManagerProtocol, EveryRequestTellsAReplyThatCannotBeReadAsMalformed) {
    struct Case {
        const char* what;
        // Each request must turn an unreadable reply into BAD_MESSAGE, not pass on the reader's
        // INVALID_VALUE.
        std::function<int32_t(IBinder&)> request;
    };
    const Case cases[] = {
        {"names",
         [](IBinder& manager) {
             std::vector<String16> names;
             return requestNames(manager, &names);
         }},
        {"descriptions",
         [](IBinder& manager) {
             std::vector<ServiceRecord> services;
             return requestDescriptions(manager, &services);
         }},
        {"usage",
         [](IBinder& manager) {
             std::vector<UsageRecord> uids;
             return requestUsage(manager, &uids);
         }},
        {"changes",
         [](IBinder& manager) {
             uint64_t missed = 0;
             uint64_t position = 0;
             std::vector<ChangeRecord> changes;
             // nullptr and 0 ask from the current position with no wait, as in the first watch
             // case.
             return requestChanges(manager, nullptr, 0, &missed, &changes, &position);
         }},
    };
    // A count of -1, and nothing after it.
    FixedAnswer manager({0xff, 0xff, 0xff, 0xff}, 0);
    for (const Case& c : cases) EXPECT_EQ(c.request(manager), BAD_MESSAGE) << c.what;
}

}  // namespace
