// pontrel against what listens where the service manager should, but is none or pages without
// end: it ends all the same, with no more than it could trust.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "Errors.h"
#include "ObjectHost.h"
#include "Processes.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"

using namespace pontrel;

namespace {

enum class Paging { NOTHING_BUT_MORE, BACKWARDS };

// Answers lookups with nothing and enumerations as its paging says, each page asking for more.
class FalseManager : public pontrel::Service {
public:
    FalseManager(const char* interface, Paging paging)
        : Service(String16(interface)), paging_(paging) {}

    int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t) override {
        if (code == LOOKUP_SERVICE) return writeLookupReply(*reply, nullptr);
        std::optional<String16> after;
        if (code != ENUMERATE_SERVICES || readEnumerateRequest(data, &after) != STATUS_OK) {
            return NO_SUCH_CODE;
        }
        if (paging_ == Paging::NOTHING_BUT_MORE) return writeEnumerateReply(*reply, {}, true);
        // "b" first, then "a" after it, for ever.
        return writeEnumerateReply(*reply, {String16(after ? "a" : "b")}, true);
    }

private:
    Paging paging_;
};

TEST(FalseManager, PontrelEndsWithWhatItCouldTrust) {
    struct Case {
        const char* what;
        const char* interface;
        Paging paging;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {"something that is no service manager", "test.INotAManager", Paging::NOTHING_BUT_MORE, "",
         "pontrel: Unable to get default service manager!\n", 20},
        {"pages that add nothing", SERVICE_MANAGER_INTERFACE, Paging::NOTHING_BUT_MORE,
         "Found 0 services:\n", "", 0},
        {"a page that goes back", SERVICE_MANAGER_INTERFACE, Paging::BACKWARDS,
         "Found 1 services:\n0\tb: []\n", "", 0},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        ObjectHost host;
        UniqueFd listener;
        BoundPath bound;
        ASSERT_EQ(listenOnPath(platform.socketPath(), 0666, &listener, &bound), 0);
        ASSERT_EQ(
            host.addListener(std::move(listener), sp<FalseManager>::make(c.interface, c.paging)),
            STATUS_OK);
        std::thread serving([&] { (void)host.run(); });
        RunOptions options;
        options.timeoutMs = 10000;
        RunResult r = platform.pontrel({"list"}, options);
        host.stop();
        serving.join();
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

}  // namespace
