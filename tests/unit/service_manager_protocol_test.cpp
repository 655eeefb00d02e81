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

UniqueFd devNull() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// A reference to nobody in particular, for a writer to make another of.
sp<RemoteObject> someReference(UniqueFd* host) {
    UniqueFd holder;
    EXPECT_EQ(makeSocketPair(host, &holder), 0);
    return sp<RemoteObject>::make(std::move(holder));
}

TEST(ServiceManagerProtocol, RequestsAndRepliesOnTheWire) {
    UniqueFd host;
    sp<RemoteObject> reference = someReference(&host);
    const String16 ab(u"ab", 2);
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
             sp<IBinder> object;
             return readLookupReply(p, &object) == STATUS_OK && object != nullptr;
         }},
        {"lookup reply, null",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeLookupReply(p, nullptr); },
         [&](Parcel& p) {
             sp<IBinder> object = reference;
             return readLookupReply(p, &object) == STATUS_OK && object == nullptr;
         }},
        {"enumerate, the first page",
         {0x00, 0x00, 0x00, 0x00},
         0,
         [&](Parcel& p) { return writeEnumerateRequest(p, nullptr); },
         [&](Parcel& p) {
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
             return writeEnumerateReply(p, {String16(u"a", 1), ab}, true);
         },
         [&](Parcel& p) {
             std::vector<String16> names;
             bool more = false;
             return readEnumerateReply(p, nullptr, &names, &more) == STATUS_OK &&
                    names == std::vector<String16>{String16(u"a", 1), ab} && more;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parcel written;
        ASSERT_EQ(c.write(written), STATUS_OK);
        EXPECT_EQ(Bytes(written.data(), written.data() + written.dataSize()), c.bytes);
        EXPECT_EQ(written.descriptorCount(), c.descriptors);

        Parcel received;
        std::vector<UniqueFd> fds;
        for (size_t i = 0; i < c.descriptors; i++) fds.push_back(devNull());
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

TEST(ServiceManagerProtocol, ALookupReplyThatCannotBeReadFindsNothingAndSaysSo) {
    struct Case {
        const char* what;
        Bytes bytes;
        size_t descriptors;
    };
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
        sp<IBinder> object = reference;
        EXPECT_EQ(readLookupReply(reply, &object), INVALID_VALUE);
        EXPECT_EQ(object, nullptr);

        FixedAnswer manager(c.bytes, c.descriptors);
        object = reference;
        EXPECT_EQ(requestLookup(manager, String16(u"ab", 2), &object), BAD_MESSAGE);
        EXPECT_EQ(object, nullptr);
    }
}

}  // namespace
