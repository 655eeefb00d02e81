// svcmgr's name policy and per-uid limits, against processes of other uids.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "Errors.h"
#include "Holder.h"
#include "NamedService.h"
#include "ObjectHost.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "RemoteObject.h"
#include "ServiceManagerFixture.h"
#include "ServiceManagerInterface.h"

using namespace pontrel;

namespace {

constexpr uid_t FIRST_UID = 65534;
constexpr uid_t SECOND_UID = 65533;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Registers each name as the uid (with the gid); the statuses, in order.
std::vector<int32_t> registerAs(uid_t uid, const std::vector<std::string>& names,
                                gid_t gid = SAME_AS_UID) {
    std::vector<int32_t> statuses;
    int pipe[2];
    if (::pipe(pipe) != 0) return statuses;
    int result = runAsUid(
        uid,
        [&] {
            sp<ServiceManagerInterface> sm = defaultServiceManager();
            if (!sm) return 1;
            for (const std::string& name : names) {
                int32_t status =
                    sm->registerService(String16(name.c_str()), sp<NamedService>::make("I"));
                if (::write(pipe[1], &status, sizeof(status)) != sizeof(status)) return 1;
            }
            return 0;
        },
        gid);
    ::close(pipe[1]);
    int32_t status;
    while (::read(pipe[0], &status, sizeof(status)) == sizeof(status)) statuses.push_back(status);
    ::close(pipe[0]);
    EXPECT_EQ(result, 0);
    return statuses;
}

class PolicyTest : public ServiceManagerFixture {
protected:
    PolicyTest() {
        writeFile(policy,
                  "own media.* 65534\n"
                  "own media.exact 65533\n"
                  "own open.* *\n"
                  "own grp.* @65534\n"
                  "own secret.* @42\n"
                  "default root\n");
        serviceManagerOptions = {"--policy", policy};
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes under other uids";
        ServiceManagerFixture::SetUp();
    }

    std::string policy = platform.dir() + "/policy";
};

TEST_F(PolicyTest, EachNameFollowsItsMostSpecificRule) {
    // Exact over prefix, '*' for anyone, a group (the primary one of FIRST_UID's account),
    // then the default.
    EXPECT_EQ(
        registerAs(FIRST_UID, {"media.a", "media.exact", "open.a", "grp.a", "other"}),
        (std::vector<int32_t>{STATUS_OK, NOT_PERMITTED, STATUS_OK, STATUS_OK, NOT_PERMITTED}));
    // Groups come from the account database: SECOND_UID has no account, whatever its gid.
    EXPECT_EQ(
        registerAs(SECOND_UID, {"media.b", "media.exact", "open.b", "grp.b", "other"}, FIRST_UID),
        (std::vector<int32_t>{NOT_PERMITTED, STATUS_OK, STATUS_OK, NOT_PERMITTED, NOT_PERMITTED}));
    // Nor does a gid lent by a setgid program count.
    EXPECT_EQ(registerAs(FIRST_UID, {"secret.a"}, 42), std::vector<int32_t>{NOT_PERMITTED});
    EXPECT_EQ(manager->registerService(String16("other"), sp<NamedService>::make("I")), STATUS_OK);

    // svchost names what it may not have and goes on with the rest, or stops with none.
    std::string err;
    EXPECT_EQ(platform.startHost({"media.c=I"}, "", &err, SECOND_UID), -1);
    EXPECT_EQ(err, "svchost: media.c: permission denied\n");
    // And svcmgr's notice names it.
    std::string notices = readFile(platform.dir() + "/svcmgr.err");
    EXPECT_NE(notices.find("<5>svcmgr: uid 65533 pid "), std::string::npos) << notices;
    EXPECT_NE(notices.find(": registration refused: the policy keeps the name for others: "
                           "media.c\n"),
              std::string::npos)
        << notices;
    EXPECT_GT(platform.startHost({"media.d=I", "open.d=IOpen"}, "", &err, SECOND_UID), 0);
    EXPECT_EQ(err, "svchost: media.d: permission denied\n");
    EXPECT_EQ(platform.pontrel({"check", "open.d"}).out, "Service open.d: found\n");
}

TEST_F(PolicyTest, HangupReadsTheFileAgainAndABadFileLeavesThePolicyAsItWas) {
    ASSERT_GT(platform.startHost({"open.a=I"}, "", nullptr, FIRST_UID), 0);
    std::string log = platform.dir() + "/svcmgr.err";
    writeFile(policy, "own open.* root\n");
    ASSERT_EQ(::kill(platform.serviceManagerPid(), SIGHUP), 0);
    ASSERT_TRUE(
        eventually([&] { return readFile(log).find("policy read again") != std::string::npos; }));
    EXPECT_EQ(registerAs(FIRST_UID, {"open.b"}), std::vector<int32_t>{NOT_PERMITTED});
    // What was registered stays.
    EXPECT_EQ(platform.pontrel({"check", "open.a"}).out, "Service open.a: found\n");

    // A bad file, one another uid may write, and a FIFO, which would block a reader that
    // waits: each is refused at once, and svcmgr serves on with the policy it had.
    std::string fifo = platform.dir() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::function<void()>, std::string> changes[] = {
        {[&] { writeFile(policy, "own open.* *\nbogus\n"); }, policy + ":2: unknown word 'bogus'"},
        {[&] {
             writeFile(policy, "default *\n");
             ::chmod(policy.c_str(), 0666);
         },
         policy + " may be written by other users"},
        {[&] { ::rename(fifo.c_str(), policy.c_str()); }, policy + " is not a regular file"},
    };
    for (const auto& [change, problem] : changes) {
        change();
        ASSERT_EQ(::kill(platform.serviceManagerPid(), SIGHUP), 0);
        std::string complaint = "svcmgr: " + problem + " (the policy in force stays)\n";
        EXPECT_TRUE(eventually([&] { return readFile(log).find(complaint) != std::string::npos; }))
            << readFile(log);
        EXPECT_EQ(registerAs(FIRST_UID, {"open.c"}), std::vector<int32_t>{NOT_PERMITTED});
    }
}

TEST(PolicyFiles, ABadOneStopsSvcmgrBeforeItListens) {
    TestPlatform platform;
    std::string good = platform.dir() + "/good";
    std::string bad = platform.dir() + "/bad";
    writeFile(good, "own a.* root\n");
    writeFile(bad, "own a.* root\n\nown b.* nosuchuser-here\n");
    EXPECT_EQ(runProgram(binaryPath("svcmgr"), {"--check-policy", good}).status, 0);
    RunResult checked = runProgram(binaryPath("svcmgr"), {"--check-policy", bad});
    EXPECT_EQ(checked.status, 2);
    EXPECT_EQ(checked.err, "svcmgr: " + bad + ":3: unknown user 'nosuchuser-here'\n");
    RunResult started =
        runProgram(binaryPath("svcmgr"), {"--socket", platform.socketPath(), "--policy", bad});
    EXPECT_EQ(started.status, 2);
    EXPECT_EQ(started.err, checked.err);
    EXPECT_NE(::access(platform.socketPath().c_str(), F_OK), 0);
    RunResult missing = runProgram(binaryPath("svcmgr"), {"--check-policy", bad + ".none"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "svcmgr: " + bad + ".none: No such file or directory\n");
}

// A policy that someone other than root or svcmgr's user could change is none: the file, a
// link to it, or the folder it is in.
TEST(PolicyFiles, OnlyRootOrSvcmgrsUserMayChangeOne) {
    TestPlatform platform;
    const std::string d = platform.dir();
    auto file = [&](const std::string& name, mode_t mode) {
        writeFile(d + "/" + name, "own a.* root\n");
        ::chmod((d + "/" + name).c_str(), mode);
        return d + "/" + name;
    };
    auto folder = [&](const std::string& name, mode_t mode) {
        ::mkdir((d + "/" + name).c_str(), 0700);
        ::chmod((d + "/" + name).c_str(), mode);
        return d + "/" + name;
    };
    std::string good = file("good", 0644);
    std::string link = d + "/link";
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    std::string fifo = d + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string open = folder("open", 01777);
    std::string inOpen = open + "/policy";
    writeFile(inOpen, "own a.* root\n");
    std::string theirs = file("theirs", 0644);
    bool root = ::geteuid() == 0;
    if (root) ::chown(theirs.c_str(), FIRST_UID, FIRST_UID);
    struct Case {
        std::string path;
        std::string problem;
    };
    std::vector<Case> cases = {
        {file("anyone", 0666), d + "/anyone may be written by other users"},
        {file("group", 0664), d + "/group may be written by other users"},
        {link, link + " is a symbolic link"},
        {fifo, fifo + " is not a regular file"},
        {inOpen, open + " may be written by other users"},
    };
    if (root) {
        cases.push_back({theirs, theirs + " belongs to uid 65534, neither root nor svcmgr's user"});
    }
    EXPECT_EQ(runProgram(binaryPath("svcmgr"), {"--check-policy", good}).status, 0);
    for (const Case& c : cases) {
        for (const char* option : {"--check-policy", "--policy"}) {
            // Were it to start, it would be stopped when the time ran out.
            RunOptions quick;
            quick.timeoutMs = 5000;
            RunResult run = runProgram(binaryPath("svcmgr"),
                                       {"--socket", platform.socketPath(), option, c.path}, quick);
            EXPECT_EQ(run.status, 2) << c.path;
            EXPECT_EQ(run.err, "svcmgr: " + c.problem + "\n");
        }
    }
    EXPECT_NE(::access(platform.socketPath().c_str(), F_OK), 0);
    // The file of svcmgr's user is its own to write.
    if (root) {
        RunResult run =
            runProgram(binaryPath("svcmgr"), {"--check-policy", theirs, "--user", "nobody"});
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

// How many of the connections svcmgr closed, once it has looked at them all.
size_t refusedOf(const std::vector<UniqueFd>& connections, size_t expected) {
    size_t refused = 0;
    eventually(
        [&] {
            refused = 0;
            for (const UniqueFd& fd : connections) refused += peerHungUp(fd.get());
            return refused >= expected;
        },
        std::chrono::seconds(5));
    return refused;
}

class LimitsTest : public ServiceManagerFixture {
protected:
    LimitsTest() {
        serviceManagerOptions = {"--max-connections-per-uid", "8", "--max-names-per-uid", "4"};
    }
};

TEST_F(LimitsTest, OneUidAtItsLimitsLeavesOthersServedAndItsDescriptorsAreGivenBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes under other uids";
    long baseline = settledDescriptorCount(platform.serviceManagerPid());
    const std::string socket = platform.socketPath();
    Holder holder(FIRST_UID, [&] {
        // Its services answer, so that others can list them.
        std::thread([] { (void)ObjectHost::process().run(); }).detach();
        sp<ServiceManagerInterface> sm = defaultServiceManager();
        if (!sm) return std::string("no service manager");
        std::string statuses;
        for (int i = 0; i < 6; i++) {
            int32_t status = sm->registerService(String16(("held" + std::to_string(i)).c_str()),
                                                 sp<NamedService>::make("IHeld"));
            statuses += std::string(status == STATUS_OK ? "ok" : statusToString(status)) + ",";
        }
        // Its first connection is the service manager's proxy above.
        static std::vector<UniqueFd> kept;
        for (int i = 0; i < 12; i++) kept.push_back(connectedTo(socket));
        std::string refused = std::to_string(refusedOf(kept, 5));
        // Connections made by attach messages count alike; this one, made first, is open.
        auto direct = sp<RemoteObject>::make(std::move(kept.front()));
        std::vector<UniqueFd> attached(3);
        for (UniqueFd& fd : attached) {
            if (direct->newReference(&fd) != STATUS_OK) return std::string("no attach");
        }
        return statuses + " refused " + refused + " attached " +
               std::to_string(refusedOf(attached, 3));
    });
    EXPECT_EQ(holder.got(), "ok,ok,ok,ok,over quota,over quota, refused 5 attached 3\n");
    long held = openDescriptorCount(platform.serviceManagerPid());

    // Root has a count of its own, and so has any other uid.
    EXPECT_EQ(platform.pontrel({"check", "held0"}).out, "Service held0: found\n");
    RunOptions other;
    other.uid = SECOND_UID;
    RunResult list = platform.pontrel({"list"}, other);
    EXPECT_EQ(list.out.rfind("Found 4 services:\n", 0), 0u) << list.out;
    EXPECT_EQ(list.status, 0);
    // Root is held to no quota, only to the capacity: all ten are served.
    std::vector<sp<RemoteObject>> mine;
    for (int i = 0; i < 10; i++) mine.push_back(sp<RemoteObject>::make(connectedTo(socket)));
    for (const sp<RemoteObject>& connection : mine) {
        Parcel reply;
        EXPECT_EQ(connection->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply, 0),
                  STATUS_OK);
    }
    mine.clear();

    holder.release();
    EXPECT_TRUE(eventually([&] { return manager->enumerateServices().size() == 0; }));
    EXPECT_TRUE(eventually([&] {
        return openDescriptorCount(platform.serviceManagerPid()) == baseline;
    })) << openDescriptorCount(platform.serviceManagerPid())
        << " descriptors, " << baseline << " before";
    RecordProperty("descriptors_before", static_cast<int>(baseline));
    RecordProperty("descriptors_held", static_cast<int>(held));
    RecordProperty("descriptors_after",
                   static_cast<int>(openDescriptorCount(platform.serviceManagerPid())));
}

}  // namespace
