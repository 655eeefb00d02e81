// pontrel list: names, indexes, the interface each service reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "Errors.h"
#include "NamedService.h"
#include "ObjectHost.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "ServiceManagerInterface.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

class PontrelList : public ::testing::Test {
protected:
    // Room for a host of a thousand names, which svcmgr allows only root by default.
    void SetUp() override {
        ASSERT_TRUE(platform.startServiceManager({"--max-names-per-uid", "1000"}));
    }
    TestPlatform platform;
};

// A socket that asks for its senders' credentials is given an address by the kernel at its
// first send, and every later bind walks past it: only the ends that read requests ask, and
// what a list leaves behind has none.
TEST_F(PontrelList, AListLeavesNoSocketWithAnAddressOfItsOwn) {
    std::vector<std::string> services;
    for (int i = 0; i < 50; i++) services.push_back("s" + std::to_string(i) + "=pkg.IEcho");
    pid_t host = platform.startHost(services);
    ASSERT_GT(host, 0);
    pid_t manager = platform.serviceManagerPid();
    RunResult list = platform.pontrel({"list"});
    ASSERT_EQ(list.status, 0);
    settledDescriptorCount(host);
    EXPECT_EQ(autoboundSocketCount(manager), 0);
    EXPECT_EQ(autoboundSocketCount(host), 0);
}

TEST_F(PontrelList, NoServices) {
    RunResult r = platform.pontrel({"list"});
    EXPECT_EQ(r.out, "Found 0 services:\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(PontrelList, EveryModeShowsWhatItReports) {
    ASSERT_GT(platform.startHost({"echo=pkg.IEcho", "failing=pkg.IFail@fail-query",
                                  "garbled=pkg.IBad@bad-query", "anonymous=", "dying=pkg.IDie@die",
                                  "caller=pkg.ICall@fail-call",
                                  "\xc3\xa9t\xc3\xa9=pkg.I\xe2\x82\xac\xf0\x9f\x98\x80"}),
              0);
    RunResult r = platform.pontrel({"list", "ignored", "words"});
    EXPECT_EQ(r.out,
              "Found 7 services:\n"
              "0\tanonymous: []\n"
              "1\tcaller: [pkg.ICall]\n"
              "2\tdying: [pkg.IDie]\n"
              "3\techo: [pkg.IEcho]\n"
              "4\tfailing: []\n"
              "5\tgarbled: []\n"
              "6\t\xc3\xa9t\xc3\xa9: [pkg.I\xe2\x82\xac\xf0\x9f\x98\x80]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(PontrelList, AThousandServicesInOrderWithRisingIndexes) {
    std::vector<std::string> services;
    for (int i = 999; i >= 0; i--) {
        char name[16];
        std::snprintf(name, sizeof(name), "s%04d", i);
        services.push_back(std::string(name) + "=I" + std::to_string(i));
    }
    ASSERT_GT(platform.startHost(services), 0);
    RunResult r = platform.pontrel({"list"});
    std::string expected = "Found 1000 services:\n";
    for (int i = 0; i < 1000; i++) {
        char line[64];
        std::snprintf(line, sizeof(line), "%d\ts%04d: [I%d]\n", i, i, i);
        expected += line;
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
}

// Served from this test process: when asked for its name, it notes what pontrel had
// written to its output by then.
// Answers its query only once the caller's output holds more than the count line, or after
// 10 s: a slow service, for which the caller shows its partial line meanwhile.
class WatchingObject : public pontrel::Service {
public:
    explicit WatchingObject(std::string outputFile)
        : Service(String16("watch.IWatch")), outputFile_(std::move(outputFile)) {}
    int32_t onTransact(uint32_t code, Parcel&, Parcel*, uint32_t) override {
        if (code == INTERFACE_QUERY_CODE) {
            eventually([&] { return readFile(outputFile_).size() > 18; }, 10s);
            seenAtQuery = readFile(outputFile_);
        }
        return NO_SUCH_CODE;
    }
    std::string seenAtQuery;

private:
    std::string outputFile_;
};

TEST_F(PontrelList, FirstHalfOfTheLineIsOutWhileASlowServiceIsAsked) {
    std::string output = platform.dir() + "/list.out";
    ::setenv("SVCMGR_SOCKET", platform.socketPath().c_str(), 1);
    auto watcher = sp<WatchingObject>::make(output);
    ASSERT_EQ(defaultServiceManager()->registerService(String16("watched"), watcher), STATUS_OK);
    ObjectHost& host = ObjectHost::process();
    std::thread loop([&host] { (void)host.run(); });

    RunOptions options;
    options.outputFile = output;
    RunResult r = platform.pontrel({"list"}, options);
    host.stop();
    loop.join();
    EXPECT_EQ(r.out, "Found 1 services:\n0\twatched: [watch.IWatch]\n");
    EXPECT_EQ(watcher->seenAtQuery, "Found 1 services:\n0\twatched: [");
}

}  // namespace
