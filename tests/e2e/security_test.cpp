// What a process may do to names that are not its own, what any process may read, and names
// that no one may register.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Errors.h"
#include "NamedService.h"
#include "Parcel.h"
#include "ParcelDescriptors.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "RawRequests.h"
#include "RemoteObject.h"
#include "ServiceManagerFixture.h"
#include "ServiceManagerInterface.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "Wire.h"

using namespace pontrel;

namespace {

constexpr uid_t OWNER_UID = 65534;
constexpr uid_t OTHER_UID = 65533;

class SecurityTest : public ServiceManagerFixture {
protected:
    bool root() const { return ::geteuid() == 0; }

    std::vector<std::u16string> names() {
        std::vector<std::u16string> out;
        for (const String16& n : manager->enumerateServices()) out.push_back(n.units());
        return out;
    }
};

TEST_F(SecurityTest, AnotherUidCannotTakeOverOrRemoveAName) {
    if (!root()) GTEST_SKIP() << "needs root to run processes under other uids";
    std::string log = platform.dir() + "/owner.log";
    // Made here, for the owner's uid cannot create files in the platform's folder.
    UniqueFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    ::chmod(log.c_str(), 0666);
    Started owner = platform.startHost({"owned=IOwner"}, log, nullptr, OWNER_UID);
    ASSERT_GT(owner, 0);
    const std::string socket = platform.socketPath();

    // Everything another uid could try; each attempt that is not refused sets a bit.
    int result = runAsUid(OTHER_UID, [&] {
        int failures = 0;
        sp<ServiceManagerInterface> sm = defaultServiceManager();
        if (!sm) return 1;
        auto own = sp<NamedService>::make("IThief");
        if (sm->registerService(String16("owned"), own) != NAME_TAKEN) failures |= 2;
        // The owner's own object, passed back under the same name.
        sp<IBinder> theirs = sm->lookupService(String16("owned"));
        if (!theirs || sm->registerService(String16("owned"), theirs) != NAME_TAKEN) {
            failures |= 4;
        }
        // A null object, a reference whose host has gone, and a descriptor that is no
        // reference at all.
        std::vector<uint8_t> name = Wire().s16(u"owned").bytes();
        if (rawAdd(socket, name + Wire().nullObject().bytes(), UniqueFd()) != INVALID_VALUE) {
            failures |= 8;
        }
        Unserved dead;
        dead.probe.reset();
        if (rawAdd(socket, name + REFERENCE_0, std::move(dead.sent)) != INVALID_VALUE)
            failures |= 16;
        if (rawAdd(socket, name + REFERENCE_0, UniqueFd(::open("/dev/null", O_RDONLY))) !=
            INVALID_VALUE) {
            failures |= 32;
        }
        // Nor do spellings that differ by a 0 unit or a broken surrogate reach it.
        for (const std::u16string& alias :
             {std::u16string(u"owned\0", 6), std::u16string(u"owned\xD800")}) {
            Unserved live;
            if (rawAdd(socket, Wire().s16(alias).bytes() + REFERENCE_0, std::move(live.sent)) !=
                INVALID_VALUE) {
                failures |= 64;
            }
        }
        // Taking many references and dropping them all leaves the name where it was.
        for (int i = 0; i < 100; i++) theirs = sm->lookupService(String16("owned"));
        theirs.clear();
        return failures;
    });
    EXPECT_EQ(result, 0);

    EXPECT_EQ(names(), std::vector<std::u16string>{u"owned"});
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 1 services:\n0\towned: [IOwner]\n");
    // Calls still reach the owner's process.
    RunResult call = platform.pontrel({"call", "owned", "5"});
    EXPECT_EQ(call.status, 0);
    std::vector<LoggedCall> calls = readCallLog(log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().code, 5u);
    EXPECT_EQ(calls.back().pid, call.pid);
    // While the owner may still bind it anew.
    ASSERT_GT(platform.startHost({"owned=IOwnerAgain"}, "", nullptr, OWNER_UID), 0);
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 1 services:\n0\towned: [IOwnerAgain]\n");
}

TEST_F(SecurityTest, ReadersOfAnyUidAreServed) {
    if (!root()) GTEST_SKIP() << "needs root to run processes under other uids";
    std::string log = platform.dir() + "/calls.log";
    ASSERT_GT(platform.startHost({"open=IOpen", "other=IOther@fail-call"}, log), 0);
    RunOptions asOther;
    asOther.uid = OTHER_UID;
    RunResult list = platform.pontrel({"list"}, asOther);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "Found 2 services:\n0\topen: [IOpen]\n1\tother: [IOther]\n");
    EXPECT_EQ(platform.pontrel({"check", "open"}, asOther).out, "Service open: found\n");
    RunResult call = platform.pontrel({"call", "open", "3", "i32", "7"}, asOther);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.out.rfind("Result: Parcel(", 0), 0u);
    // The host learns who called.
    std::vector<LoggedCall> calls = readCallLog(log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().uid, static_cast<long>(OTHER_UID));
    EXPECT_EQ(calls.back().pid, call.pid);

    const std::string socket = platform.socketPath();
    int result = runAsUid(OTHER_UID, [&] {
        sp<ServiceManagerInterface> sm = defaultServiceManager();
        if (!sm) return 1;
        if (sm->enumerateServices().size() != 2) return 2;
        if (!sm->lookupService(String16("other"))) return 3;
        // And it may register names of its own.
        if (sm->registerService(String16("mine"), sp<NamedService>::make("IMine")) != STATUS_OK) {
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(SecurityTest, MalformedNamesAreRefusedWithoutHarm) {
    pid_t managerPid = platform.serviceManagerPid();
    const std::string socket = platform.socketPath();
    std::vector<UniqueFd> held;
    auto add = [&](const std::vector<uint8_t>& name) {
        Unserved object;
        int32_t status = rawAdd(socket, name + REFERENCE_0, std::move(object.sent));
        // A refused registration keeps nothing of what came with it.
        if (status != STATUS_OK) {
            EXPECT_TRUE(eventually([&] { return peerHungUp(object.probe.get()); }));
        } else {
            held.push_back(std::move(object.probe));
        }
        return status;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto raw = [](int32_t length, std::vector<uint8_t> rest) {
        return Wire().i32(length).bytes() + rest;
    };
    // What no string reads from.
    const std::vector<Case> unreadable = {
        {"a null string", Wire().nullString().bytes()},
        {"a negative length", raw(-2, {0, 0, 0, 0})},
        {"the largest length", raw(INT32_MAX, {'a', 0, 0, 0})},
        {"a length past the data", raw(8, {'a', 0, 'b', 0, 0, 0, 0, 0})},
        {"no terminator", raw(2, {'a', 0, 'b', 0, 'c', 0, 0, 0})},
        {"half a unit", raw(1, {'a'})},
        {"half a length", {1, 0}},
        {"nothing at all", {}},
    };
    // Strings that are no names.
    const std::vector<Case> invalid = {
        {"no units", Wire().s16(u"").bytes()},
        {"only a 0 unit", Wire().s16(std::u16string(1, u'\0')).bytes()},
        {"a 0 unit inside", Wire().s16(std::u16string(u"a\0b", 3)).bytes()},
        {"1025 units", Wire().s16(std::u16string(1025, u'n')).bytes()},
        {"200000 units", Wire().s16(std::u16string(200000, u'n')).bytes()},
        {"a lone high surrogate at the end", Wire().s16(u"ab\xD800").bytes()},
        {"a high surrogate before a letter", Wire().s16(u"\xDBFFz").bytes()},
        {"a lone low surrogate", Wire().s16(u"\xDC00").bytes()},
        {"a pair in the wrong order", Wire().s16(u"\xDC00\xD800").bytes()},
        {"two high surrogates", Wire().s16(u"\xD800\xD800\xDC00").bytes()},
        // What would reach a reader's terminal as something else than letters.
        {"a newline", Wire().s16(u"a\nb").bytes()},
        {"a tab", Wire().s16(u"a\tb").bytes()},
        {"an escape sequence", Wire().s16(u"\x1B[2Jroot").bytes()},
        {"DEL", Wire().s16(u"a\x7F").bytes()},
        {"a C1 control", Wire().s16(u"a\x85").bytes()},
        {"a line separator", Wire().s16(u"a\u2028b").bytes()},
        {"a right-to-left override", Wire().s16(u"user.\u202Etxt.exe").bytes()},
        {"an isolate", Wire().s16(u"\u2066a").bytes()},
        {"a zero-width space", Wire().s16(u"sys\u200Btem").bytes()},
        {"a byte-order mark", Wire().s16(u"\uFEFFa").bytes()},
        {"a tag character", Wire().s16(u"a\U000E0041").bytes()},
        // Names that end in what shows as nothing, or as a blank: each would print as
        // "user.clock" and leave the rest of its line to whoever chose it.
        {"a combining grapheme joiner", Wire().s16(u"user.clock\u034F").bytes()},
        {"a variation selector", Wire().s16(u"user.clock\uFE0F").bytes()},
        {"a supplementary variation selector", Wire().s16(u"user.clock\U000E0100").bytes()},
        {"the Hangul filler", Wire().s16(u"user.clock\u3164").bytes()},
        {"the Hangul choseong filler", Wire().s16(u"user.clock\u115F").bytes()},
        {"the halfwidth Hangul filler", Wire().s16(u"user.clock\uFFA0").bytes()},
        {"a Mongolian variation selector", Wire().s16(u"user.clock\u180B").bytes()},
        {"a no-break space", Wire().s16(u"user.clock\u00A0").bytes()},
        {"an en quad", Wire().s16(u"user.clock\u2000").bytes()},
        {"a hair space", Wire().s16(u"user.clock\u200A").bytes()},
        {"an ogham space mark", Wire().s16(u"user.clock\u1680").bytes()},
        {"an ideographic space", Wire().s16(u"user.clock\u3000").bytes()},
    };
    // One longer than any request of a name is not read at all: the connection goes.
    auto tooLong = [](const Case& c) { return c.bytes.size() > 16 * 1024; };
    for (const std::vector<Case>* table : {&unreadable, &invalid}) {
        for (const Case& c : *table) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(add(c.bytes), tooLong(c) ? PEER_GONE : INVALID_VALUE);
        }
    }
    RecordProperty("names_refused", static_cast<int>(unreadable.size() + invalid.size()));
    // Lookups of such names find nothing and harm nothing either; a request that holds no
    // string at all is refused as such.
    auto lookup = [&](const Case& c, int32_t expected) {
        SCOPED_TRACE(c.what);
        Parcel data;
        data.setData(c.bytes.data(), c.bytes.size());
        Parcel reply;
        sp<RemoteObject> sm = sp<RemoteObject>::make(connectedTo(socket));
        if (tooLong(c)) expected = PEER_GONE;
        EXPECT_EQ(sm->sendTransaction(LOOKUP_SERVICE, data, &reply, 0), expected);
        EXPECT_EQ(reply.dataSize(), expected == STATUS_OK ? 8u : 0u);
        EXPECT_EQ(reply.readStrongBinder(), nullptr);
    };
    for (const Case& c : unreadable) lookup(c, INVALID_VALUE);
    for (const Case& c : invalid) lookup(c, STATUS_OK);
    EXPECT_EQ(manager->enumerateServices().size(), 0u);

    // The same path takes names at the edges of what is valid, and letters of every script.
    EXPECT_EQ(add(Wire().s16(std::u16string(1024, u'n')).bytes()), STATUS_OK);
    EXPECT_EQ(add(Wire().s16(u"\U0001F600").bytes()), STATUS_OK);
    EXPECT_EQ(add(Wire().s16(u"x").bytes()), STATUS_OK);
    EXPECT_EQ(add(Wire().s16(u"\u0438\u043C\u044F.\u540D\u524D.\u0627\u0633\u0645").bytes()),
              STATUS_OK);
    EXPECT_EQ(names(), (std::vector<std::u16string>{
                           std::u16string(1024, u'n'), u"x",
                           u"\u0438\u043C\u044F.\u540D\u524D.\u0627\u0633\u0645", u"\U0001F600"}));
    EXPECT_NE(manager->lookupService(String16("x")), nullptr);
    EXPECT_EQ(platform.serviceManagerPid(), managerPid);
    EXPECT_EQ(::kill(managerPid, 0), 0);
}

// What pontrel writes on a terminal (a pseudo-terminal, raw, so that lines end as written),
// read until it exits or 10 s have passed. It finds svcmgr as this process does.
std::string onTerminal(std::vector<std::string> args) {
    std::string program = binaryPath("pontrel");
    // Made before the fork: the child only execs.
    std::vector<char*> argv{program.data()};
    for (std::string& word : args) argv.push_back(word.data());
    argv.push_back(nullptr);
    termios raw{};
    ::cfmakeraw(&raw);
    int terminal = -1;
    pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string out;
    if (pid < 0) return out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{terminal, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(terminal, buffer, sizeof(buffer));
        // The end comes as EIO once the program has gone.
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(terminal);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return out;
}

// A service's interface name, or a name, holding controls would move a reader's terminal:
// there they show as escapes, while a pipe or a file gets the very bytes.
TEST_F(SecurityTest, ControlsReachATerminalOnlyAsEscapes) {
    const std::string controls =
        "\x1b]0;owned\x07\x1b[2J\xc2\x9b"
        "31mroot\\";
    ASSERT_GT(platform.startHost({"term=I" + controls}), 0);
    EXPECT_EQ(onTerminal({"list"}),
              "Found 1 services:\n0\tterm: [I\\x1b]0;owned\\x07\\x1b[2J\\u009b31mroot\\\\]\n");
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 1 services:\n0\tterm: [I" + controls + "]\n");
    EXPECT_EQ(onTerminal({"check", "a\x1b[2Jb"}), "Service a\\x1b[2Jb: not found\n");
}

// NOTIFY_SOCKET may name anyone's datagram socket, whose queue that one keeps full: svcmgr
// gives up on telling it, says so, and serves.
TEST(Readiness, AFullNotificationSocketHoldsNothingUp) {
    TestPlatform platform;
    std::string notify = platform.dir() + "/notify";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, notify.c_str(), notify.size());
    UniqueFd full(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(full.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    UniqueFd filler(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    while (::send(filler.get(), "x", 1, MSG_DONTWAIT) == 1) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ::setenv("NOTIFY_SOCKET", notify.c_str(), 1);
    ::testing::AssertionResult started = platform.startServiceManager();
    ::unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started);
    RunOptions soon;
    soon.environment = {"PONTREL_TIMEOUT=5"};
    EXPECT_EQ(platform.pontrel({"list"}, soon).out, "Found 0 services:\n");
    EXPECT_EQ(afterStartupLine(readFile(platform.dir() + "/svcmgr.err")),
              "svcmgr: the init system's socket is full; it was not told that svcmgr is ready\n");
}

// Every folder and link on the way to the socket: another uid that could rename one or
// repoint one could serve the path itself. And at its stop svcmgr removes its own socket, or
// says why it cannot.
TEST(SocketFile, NoFolderOrLinkOnThePathIsAnotherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders and links of other uids";
    TestPlatform platform;
    const std::string d = platform.dir();
    auto folder = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
        std::string path = d + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    };
    auto link = [&](const std::string& to, const std::string& name, uid_t owner = 0) {
        std::string path = d + "/" + name;
        EXPECT_EQ(::symlink(to.c_str(), path.c_str()), 0);
        EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0);
        return path;
    };
    std::string theirs = folder("theirs", 0755, OWNER_UID);
    folder("theirs/roots", 0755);
    folder("sticky", 01777);
    std::string good = folder("good", 0755);
    std::string open = folder("open", 0777);
    std::string nobodys = folder("nobodys", 0755, OWNER_UID);
    std::string theirLink = link(good, "sticky/theirs", OWNER_UID);
    link("../good", "sticky/roots");
    link(open, "sticky/open");
    std::string loop = link("loop", "sticky/loop");
    std::string file = d + "/file";
    EXPECT_TRUE(UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
    const std::string neither = ", neither root nor svcmgr's user";
    struct Case {
        const char* what;
        std::string socket;
        std::vector<std::string> options;
        // Why it refuses to start; empty when it starts.
        std::string refusal;
        // What it says when it stops.
        std::string stopped = "";
    };
    const Case cases[] = {
        {"root's folder in another user's",
         theirs + "/roots/s",
         {},
         theirs + " belongs to uid 65534" + neither},
        {"another user's link in a sticky folder",
         theirLink + "/s",
         {},
         theirLink + ", a symbolic link, belongs to uid 65534" + neither},
        {"root's link in a sticky folder", d + "/sticky/roots/s", {}, ""},
        {"root's link to a folder anyone may write",
         d + "/sticky/open/s",
         {},
         open + " may be written by other users and is not sticky"},
        {"a file on the way", file + "/s", {}, file + " is not a folder"},
        {"a link to itself", loop + "/s", {}, loop + ": Too many levels of symbolic links"},
        {"the folder of svcmgr's user", nobodys + "/s", {"--user", "nobody"}, ""},
        {"the same folder, svcmgr's user being root",
         nobodys + "/s",
         {},
         nobodys + " belongs to uid 65534" + neither},
        // It may no longer remove a file in root's folder once it is nobody.
        {"root's folder, svcmgr's user nobody",
         d + "/s",
         {"--user", "nobody"},
         "",
         "svcmgr: cannot remove " + d + "/s (Permission denied); the next start replaces it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--socket", c.socket};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string out = d + "/svcmgr.out";
        pid_t pid = platform.spawn(binaryPath("svcmgr"), args, out);
        if (!c.refusal.empty()) {
            EXPECT_EQ(platform.wait(pid, 10000), 1);
            EXPECT_EQ(readFile(out),
                      "svcmgr: cannot listen on " + c.socket + ": " + c.refusal + "\n");
            EXPECT_NE(::access(c.socket.c_str(), F_OK), 0);
            continue;
        }
        ASSERT_TRUE(eventually([&] { return afterStartupLine(readFile(out)) == "ready\n"; }))
            << readFile(out);
        EXPECT_EQ(platform.stop(pid, SIGTERM), 0);
        EXPECT_EQ(afterStartupLine(readFile(out)), "ready\n" + c.stopped);
        EXPECT_EQ(::access(c.socket.c_str(), F_OK) == 0, !c.stopped.empty());
        ::unlink(c.socket.c_str());
    }
}

// svcmgr's socket file: nobody else may replace it, or the folder it is in, or take the path
// before it listens.
TEST(SocketFile, MadeWithItsModeInAFolderNobodyElseMayChangeOrHandedOver) {
    TestPlatform platform;
    struct Case {
        const char* what;
        mode_t folderMode;
        bool starts;
    };
    const Case cases[] = {
        {"a folder anyone may write", 0777, false},
        {"a folder the group may write", 0770, false},
        {"a sticky folder anyone may write", 01777, true},
        {"a folder only its owner may write", 0755, true},
    };
    // The mode comes out right whatever the umask.
    mode_t previous = ::umask(0077);
    for (const Case& c : cases) {
        std::string folder = platform.dir() + "/f" + std::to_string(&c - cases);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        std::string socket = folder + "/svcmgr.sock";
        std::vector<std::string> args{"--socket", socket};
        RunOptions quick;
        quick.timeoutMs = 1000;
        RunResult run = runProgram(binaryPath("svcmgr"), args, quick);
        struct stat made {};
        bool exists = ::stat(socket.c_str(), &made) == 0;
        if (c.starts) {
            // Still running when the time ran out: it listened.
            EXPECT_EQ(run.status, -1) << c.what << ": " << run.err;
            EXPECT_EQ(run.out, "ready\n") << c.what;
        } else {
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.err, "svcmgr: cannot listen on " + socket + ": " + folder +
                                   " may be written by other users and is not sticky\n")
                << c.what;
            EXPECT_FALSE(exists) << c.what;
        }
    }
    ::umask(previous);
    ASSERT_TRUE(platform.startServiceManager());
    struct stat made {};
    ASSERT_EQ(::stat(platform.socketPath().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0666u);

    // A socket handed over by the init system is served; the path given is left alone.
    std::string handed = platform.dir() + "/handed.sock";
    UniqueFd listener;
    BoundPath bound;
    ASSERT_EQ(listenOnPath(handed, 0666, &listener, &bound), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::string unused = platform.dir() + "/unused.sock";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ready[1], 1);
        // Descriptor 3, open across the exec: dup2 onto itself would leave it close-on-exec.
        if (listener.get() == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else {
            ::dup2(listener.get(), 3);
        }
        ::setenv("LISTEN_FDS", "1", 1);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        ::execl(binaryPath("svcmgr").c_str(), "svcmgr", "--socket", unused.c_str(), nullptr);
        _exit(127);
    }
    ::close(ready[1]);
    listener.reset();
    char line[16] = {};
    EXPECT_EQ(::read(ready[0], line, sizeof(line) - 1), 6);
    ::close(ready[0]);
    EXPECT_STREQ(line, "ready\n");
    RunOptions there;
    there.environment = {"SVCMGR_SOCKET=" + handed};
    EXPECT_EQ(runProgram(binaryPath("pontrel"), {"list"}, there).out, "Found 0 services:\n");
    EXPECT_NE(::access(unused.c_str(), F_OK), 0);
    ::kill(pid, SIGTERM);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

}  // namespace
