// svcstat against a real svcmgr: who holds each name, what each uid uses, the changes as they
// come, a wait for a name, and what a watcher that never reads may make svcmgr hold.
#include <gtest/gtest.h>
#include <pontrel/Client.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "Holder.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "RawRequests.h"
#include "RemoteObject.h"
#include "ServiceManagerFixture.h"
#include "ServiceManagerProtocol.h"
#include "Wire.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

constexpr uid_t FIRST_UID = 65534;
constexpr uid_t SECOND_UID = 65533;
constexpr uid_t WATCHER_UID = 65532;

// The words of the table's row for the name, which holds no space.
std::vector<std::string> rowOf(const std::string& table, const std::string& name) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + " ", 0) != 0) continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;) row.push_back(word);
        return row;
    }
    return {};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SvcstatTest : public ServiceManagerFixture {
protected:
    RunResult svcstat(const std::vector<std::string>& args, uid_t uid = 0,
                      std::vector<std::string> environment = {}) {
        RunOptions options;
        options.uid = uid;
        options.environment = std::move(environment);
        options.environment.push_back(platform.environmentEntry());
        return runProgram(binaryPath("svcstat"), args, options);
    }

    // The bytes the uid holds in svcmgr, as this process's uid is told; -1 when it holds
    // nothing.
    long heldBytes(uid_t uid) {
        std::string users = svcstat({"--users", "--json"}).out;
        size_t at = users.find("{\"uid\":" + std::to_string(uid) + ",");
        if (at == std::string::npos) return -1;
        at = users.find("\"bytes\":", users.find("\"held\":", at));
        return std::stol(users.substr(at + 8));
    }

    // Once a watch of this process's uid waits in svcmgr: what it holds for it then.
    bool watching() {
        return eventually([&] { return heldBytes(::geteuid()) >= 1024; });
    }
};

TEST_F(SvcstatTest, EachNameShowsTheUidAndPidThatRegisteredIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run hosts as two other uids";
    Started first = platform.startHost({"first.a=I", "first.b=I"}, "", nullptr, FIRST_UID);
    ASSERT_GT(first, 0);
    Started second = platform.startHost({"second.a=I"}, "", nullptr, SECOND_UID);
    ASSERT_GT(second, 0);
    RunResult table = svcstat({});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(rowOf(table.out, "NAME"),
              (std::vector<std::string>{"NAME", "UID", "USER", "PID", "COMMAND", "SINCE"}));
    const std::tuple<std::string, uid_t, pid_t> rows[] = {{"first.a", FIRST_UID, first},
                                                          {"first.b", FIRST_UID, first},
                                                          {"second.a", SECOND_UID, second}};
    for (const auto& [name, uid, pid] : rows) {
        std::vector<std::string> row = rowOf(table.out, name);
        ASSERT_EQ(row.size(), 7u) << table.out;
        EXPECT_EQ(row[1], std::to_string(uid));
        EXPECT_EQ(row[3], std::to_string(pid));
        EXPECT_EQ(row[4], "svchost");
    }
    // In detail, with the other name its host registered on the same connection.
    RunResult detail = svcstat({"first.a"});
    EXPECT_NE(detail.out.find("\n  uid         65534"), std::string::npos) << detail.out;
    EXPECT_NE(detail.out.find("\n  pid         " + std::to_string(first.pid) + " (svchost)\n"),
              std::string::npos)
        << detail.out;
    EXPECT_NE(detail.out.find("\n  same host   first.b\n"), std::string::npos) << detail.out;
    RunResult json = svcstat({"--json", "second.a"});
    EXPECT_NE(json.out.find("{\"name\":\"second.a\",\"uid\":65533,"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(",\"pid\":" + std::to_string(second.pid) + ",\"command\":\"svchost\","),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(",\"same_host\":[]}"), std::string::npos) << json.out;
}

TEST_F(SvcstatTest, AUidOtherThanRootSeesOnlyItsOwnUsage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another uid";
    ASSERT_GT(platform.startHost({"own.a=I", "own.b=I"}, "", nullptr, FIRST_UID), 0);
    RunResult own = svcstat({"--users", "--json"}, FIRST_UID);
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.out.rfind("{\"uid\":"), own.out.find("{\"uid\":")) << own.out;
    EXPECT_NE(own.out.find("{\"uid\":65534,"), std::string::npos) << own.out;
    EXPECT_NE(own.out.find("\"names\":2,"), std::string::npos) << own.out;
    EXPECT_NE(own.out.find("\"quota\":{\"connections\":256,\"names\":512,"), std::string::npos)
        << own.out;
    EXPECT_EQ(linesOf(svcstat({"--users"}, FIRST_UID).out).size(), 2u);
    RunResult all = svcstat({"--users", "--json"});
    EXPECT_NE(all.out.find("{\"uid\":0,"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("{\"uid\":65534,"), std::string::npos) << all.out;
}

TEST_F(SvcstatTest, FollowSeesARegistrationAndARemoval) {
    std::string out = platform.dir() + "/follow";
    pid_t follow = platform.spawn(binaryPath("svcstat"), {"--follow", "--json"}, out);
    ASSERT_TRUE(watching());
    Started host = platform.startHost({"followed=I"});
    ASSERT_GT(host, 0);
    platform.stop(host);
    ASSERT_TRUE(eventually([&] { return linesOf(readFile(out)).size() >= 2; })) << readFile(out);
    std::vector<std::string> lines = linesOf(readFile(out));
    std::string who = ",\"uid\":" + std::to_string(::geteuid()) + ",";
    std::string pid = ",\"pid\":" + std::to_string(host.pid) + ",";
    EXPECT_EQ(lines.size(), 2u) << readFile(out);
    EXPECT_EQ(lines[0].rfind("{\"change\":\"registered\",\"name\":\"followed\"" + who, 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(pid), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("{\"change\":\"removed\",\"name\":\"followed\"" + who, 0), 0u)
        << lines[1];
    EXPECT_NE(lines[1].find(pid), std::string::npos) << lines[1];
    platform.stop(follow);
}

// --follow ends, with status 1, once what it has to say cannot be written.
TEST_F(SvcstatTest, FollowEndsWhenItsOutputCannotBeWritten) {
    pid_t follow = platform.spawn(binaryPath("svcstat"), {"--follow"}, "/dev/full");
    ASSERT_TRUE(watching());
    ASSERT_GT(platform.startHost({"unwritten=I"}), 0);
    EXPECT_EQ(platform.wait(follow, 30000), 1);
}

TEST_F(SvcstatTest, WaitEndsSoonAfterTheRegistration) {
    std::string out = platform.dir() + "/wait";
    pid_t waiter = platform.spawn(binaryPath("svcstat"), {"--wait", "later"}, out);
    ASSERT_TRUE(watching());
    auto registered = std::chrono::steady_clock::now();
    ASSERT_GT(platform.startHost({"later=I"}), 0);
    EXPECT_EQ(platform.wait(waiter, 30000), 0) << readFile(out);
    // Woken by the registration, long before its wait of 25 s would have ended.
    EXPECT_LT(std::chrono::steady_clock::now() - registered, 10s);
    EXPECT_EQ(readFile(out), "");
}

TEST_F(SvcstatTest, ExitStatusesAsDocumented) {
    ASSERT_GT(platform.startHost({"here=I"}), 0);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        std::string err;
        std::string outputFile = "";
    };
    const Case cases[] = {
        {{"here"}, {}, 0, ""},
        {{"--wait", "here"}, {}, 0, ""},
        {{"--wait", "never"},
         {"PONTREL_TIMEOUT=0.3"},
         3,
         "svcstat: never: not registered in time\n"},
        {{"here", "gone"}, {}, 4, "svcstat: gone: not registered\n"},
        {{"--users", "here"},
         {},
         2,
         "svcstat: names go with none of --users, --follow and --wait\n"},
        {{"--colour"}, {}, 2, "svcstat: unknown option '--colour'\n"},
        {{"--users", "--follow"},
         {},
         2,
         "svcstat: --users, --follow and --wait go one at a time\n"},
        {{"--wait", "a", "--wait", "b"}, {}, 2, "svcstat: --wait takes one name\n"},
        {{"--wait"}, {}, 2, "svcstat: --wait needs a value\n"},
        {{"here"},
         {},
         1,
         "svcstat: cannot write standard output: No space left on device\n",
         "/dev/full"},
        {{},
         {"SVCMGR_SOCKET=" + platform.dir() + "/nobody.sock"},
         1,
         "svcstat: cannot describe the names: no service manager\n"},
        {{"--follow"},
         {"SVCMGR_SOCKET=" + platform.dir() + "/nobody.sock"},
         1,
         "svcstat: cannot watch the names: no service manager\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunOptions options;
        options.environment = c.environment;
        options.outputFile = c.outputFile;
        if (c.environment.empty() || c.environment[0].rfind("SVCMGR_SOCKET=", 0) != 0) {
            options.environment.push_back(platform.environmentEntry());
        }
        RunResult result = runProgram(binaryPath("svcstat"), c.args, options);
        EXPECT_EQ(result.status, c.status);
        // A usage error is followed by the usage lines.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        if (c.status != 2) {
            EXPECT_EQ(result.err, c.err);
        }
    }
}

// What svcmgr answers a watcher: a request it cannot read, or a position it never had (another
// svcmgr's, from before a restart), is refused; a watcher behind is answered at once, and one
// whose wait ends with no change gets an empty page at the same position.
TEST_F(SvcstatTest, WatchAndUsageRequestsAreAnsweredAsTheyAsk) {
    sp<RemoteObject> manager;
    ASSERT_EQ(connectServiceManager(&manager), STATUS_OK);
    uint64_t missed = 0;
    uint64_t now = 0;
    std::vector<ChangeRecord> changes;
    ASSERT_EQ(requestChanges(*manager, nullptr, 0, &missed, &changes, &now), STATUS_OK);
    uint64_t beyond = now + 1;
    uint64_t position = 0;
    EXPECT_EQ(requestChanges(*manager, &beyond, 0, &missed, &changes, &position), INVALID_VALUE);
    ASSERT_GT(platform.startHost({"watched=I"}), 0);
    // Behind by one, with a long wait: answered with the change, not after the wait.
    {
        pontrel::CallTimeout soon(20s);
        ASSERT_EQ(requestChanges(*manager, &now, 60000, &missed, &changes, &position), STATUS_OK);
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].service.name, String16("watched"));
    EXPECT_EQ(position, now + 1);
    changes.clear();
    uint64_t after = position;
    EXPECT_EQ(requestChanges(*manager, &after, 50, &missed, &changes, &position), STATUS_OK);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(position, after);
    // Cut short, or with a negative wait.
    struct Case {
        uint32_t code;
        std::vector<uint8_t> data;
    };
    const Case malformed[] = {
        {WATCH_SERVICES, Wire().i32(1).i32(0).bytes()},
        {WATCH_SERVICES, Wire().i32(0).i32(-1).bytes()},
        {REPORT_USAGE, Wire().i32(1).bytes()},
    };
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.code);
        Parcel data;
        data.setData(c.data.data(), c.data.size());
        Parcel reply;
        EXPECT_EQ(manager->sendTransaction(c.code, data, &reply, 0), INVALID_VALUE);
    }
}

// A watcher that asks on many connections and never reads an answer: what its answers make
// svcmgr hold, or the kernel toward it, is charged to it, within its quota of bytes, and goes
// with it; everyone else is served meanwhile.
class UnreadWatchTest : public SvcstatTest {
protected:
    UnreadWatchTest() { serviceManagerOptions = {"--max-bytes-per-uid", "1048576"}; }
};

TEST_F(UnreadWatchTest, AWatcherThatNeverReadsStaysWithinItsCharge) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the watcher as another uid";
    // Changes with long names, so that each answer is large: 30 names registered and removed,
    // three times, before the watcher asks for them.
    std::vector<std::string> services;
    for (int i = 0; i < 30; i++)
        services.push_back(std::string(1000, 'w') + std::to_string(i) + "=I");
    for (int round = 0; round < 3; round++) {
        Started host = platform.startHost(services);
        ASSERT_GT(host, 0);
        platform.stop(host);
    }
    const std::string socket = platform.socketPath();
    Holder watcher(WATCHER_UID, [&] {
        static std::vector<UniqueFd> kept;
        std::vector<uint8_t> data = Wire().i32(1).i32(0).i32(0).i32(60000).bytes();
        std::vector<uint8_t> request =
            headerBytes(MessageType::TRANSACTION, WATCH_SERVICES, data.size(), 0) + data;
        size_t sent = 0;
        for (int i = 0; i < 40; i++) {
            kept.push_back(connectedTo(socket));
            for (int n = 0; n < 3; n++) {
                sent += ::send(kept.back().get(), request.data(), request.size(), MSG_NOSIGNAL) > 0;
            }
        }
        return std::to_string(sent);
    });
    ASSERT_EQ(watcher.got(), "120\n");
    EXPECT_TRUE(eventually([&] { return heldBytes(WATCHER_UID) > 512 * 1024; }))
        << heldBytes(WATCHER_UID);
    RecordProperty("watcher_bytes", std::to_string(heldBytes(WATCHER_UID)));
    for (int sample = 0; sample < 5; sample++) {
        EXPECT_LE(heldBytes(WATCHER_UID), 1048576);
        ::usleep(100 * 1000);
    }
    ASSERT_GT(platform.startHost({"still.served=I"}), 0);
    EXPECT_EQ(rowOf(svcstat({}).out, "still.served").size(), 7u);
    watcher.release();
    EXPECT_TRUE(eventually([&] { return heldBytes(WATCHER_UID) == -1; })) << heldBytes(WATCHER_UID);
}

}  // namespace
