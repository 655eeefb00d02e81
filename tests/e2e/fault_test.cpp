// Faults end to end: hosts and the service manager killed at awkward moments, clients that
// misbehave on the wire, and replies at the limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "Errors.h"
#include "OutgoingMessage.h"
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

using namespace std::chrono_literals;

// A FIFO that svchost writes its log into. Unread, it fills up and the host blocks in the
// middle of serving a transaction, which pins a call or a listing at a known point.
class LogPipe {
public:
    explicit LogPipe(const std::string& path) : path_(path) {
        ::mkfifo(path.c_str(), 0600);
        fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        // Small, so that a few hundred log lines fill it.
        ::fcntl(fd_.get(), F_SETPIPE_SZ, 16384);
    }
    ~LogPipe() { stopDraining(); }

    const std::string& path() const { return path_; }
    int capacity() const { return ::fcntl(fd_.get(), F_GETPIPE_SZ); }
    int pending() const {
        int bytes = 0;
        ::ioctl(fd_.get(), FIONREAD, &bytes);
        return bytes;
    }

    // Reads until the text has been seen, as little at a time as the pipe gives.
    bool readUntil(const std::string& needle, std::chrono::milliseconds limit = 20s) {
        return eventually(
            [&] {
                char buffer[4096];
                ssize_t n = ::read(fd_.get(), buffer, sizeof(buffer));
                if (n > 0) seen_.append(buffer, static_cast<size_t>(n));
                return seen_.find(needle) != std::string::npos;
            },
            limit);
    }

    // From now on everything written is read and dropped, so that the host runs freely.
    void startDraining() {
        drainer_ = std::thread([this] {
            char buffer[65536];
            while (!stop_) {
                pollfd p{fd_.get(), POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::read(fd_.get(), buffer, sizeof(buffer)) == 0) {
                    // No writer for now; do not spin on the end of file.
                    std::this_thread::sleep_for(5ms);
                }
            }
        });
    }
    void stopDraining() {
        stop_ = true;
        if (drainer_.joinable()) drainer_.join();
    }

private:
    std::string path_;
    UniqueFd fd_;
    std::string seen_;
    std::atomic<bool> stop_{false};
    std::thread drainer_;
};

// Sends one packet exactly as given, descriptors included, the way no runtime would.
bool sendRaw(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
    }
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Descriptors to send, each one end of a socket pair whose other end, the probe, stays here:
// a probe hangs up once every copy of its partner is closed.
struct Probes {
    explicit Probes(size_t count) {
        for (size_t i = 0; i < count; i++) {
            int pair[2];
            ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
            probes.emplace_back(pair[0]);
            sent.emplace_back(pair[1]);
        }
    }
    std::vector<int> raw() const {
        std::vector<int> fds;
        for (const UniqueFd& fd : sent) fds.push_back(fd.get());
        return fds;
    }
    bool allHungUp() const {
        for (const UniqueFd& fd : probes) {
            if (!peerHungUp(fd.get())) return false;
        }
        return true;
    }
    std::vector<UniqueFd> probes;
    std::vector<UniqueFd> sent;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class FaultTest : public ServiceManagerFixture {
protected:
    // A host of a thousand names: more than svcmgr lets any uid but root have by default.
    FaultTest() { serviceManagerOptions = {"--max-names-per-uid", "1000"}; }
    void SetUp() override {
        ASSERT_GE(raiseDescriptorLimit(4096), 4096u);
        ServiceManagerFixture::SetUp();
    }

    long serviceManagerDescriptors() { return openDescriptorCount(platform.serviceManagerPid()); }

    // The count once connections that just closed or opened have been dealt with.
    long settledDescriptors() {
        manager->enumerateServices();
        return settledDescriptorCount(platform.serviceManagerPid());
    }

    // True once the service manager holds exactly `count` descriptors.
    bool serviceManagerSettlesAt(long count) {
        return eventually([&] { return serviceManagerDescriptors() == count; });
    }
};

TEST_F(FaultTest, HostKilledInTheMiddleOfACallLeavesAnEmptyResult) {
    LogPipe log(platform.dir() + "/log.fifo");
    // It keeps the call for a minute before it replies, and is killed meanwhile.
    Started host = platform.startHost({"victim=IVictim@slow:60000"}, log.path());
    ASSERT_GT(host, 0);
    std::string out = platform.dir() + "/pontrel.out";
    pid_t call = platform.spawn(binaryPath("pontrel"),
                                {"call", "victim", "7", "s16", std::string(40000, 'x')}, out);
    ASSERT_GT(call, 0);
    ASSERT_TRUE(log.readUntil("\"code\":7,"));
    platform.stop(host, SIGKILL);
    EXPECT_EQ(platform.wait(call), 0);
    EXPECT_EQ(readFile(out), "Result: Parcel()\n");
}

TEST_F(FaultTest, HostThatDiesServingACallLeavesAnEmptyResult) {
    Started host = platform.startHost({"dies=IDies@die"});
    ASSERT_GT(host, 0);
    RunResult r = platform.pontrel({"call", "dies", "1", "i32", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Result: Parcel()\n");
    EXPECT_EQ(r.err, "");
    // The host exited with its own status, and its name went with it.
    EXPECT_EQ(platform.wait(host), 3);
    EXPECT_EQ(platform.pontrel({"check", "dies"}).out, "Service dies: not found\n");
}

TEST_F(FaultTest, HostKilledDuringALargeTransactionGivesPeerGone) {
    Started host = platform.startHost({"big=IBig"});
    ASSERT_GT(host, 0);
    sp<IBinder> big = manager->lookupService(String16("big"));
    ASSERT_NE(big, nullptr);
    // Stopped, the host reads nothing: a mebibyte cannot all go out, nor a reply come back.
    ASSERT_EQ(::kill(host, SIGSTOP), 0);
    std::vector<uint8_t> bytes(IBinder::MAX_DATA_SIZE, 0x42);
    Parcel data;
    data.setData(bytes.data(), bytes.size());
    std::atomic<int32_t> status{1};
    std::atomic<bool> started{false};
    std::thread caller([&] {
        Parcel reply;
        started = true;
        status = big->sendTransaction(3, data, &reply, 0);
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::this_thread::sleep_for(50ms);
    platform.stop(host, SIGKILL);
    caller.join();
    EXPECT_EQ(status.load(), PEER_GONE);
    Parcel reply;
    EXPECT_EQ(big->sendTransaction(3, Parcel(), &reply, 0), PEER_GONE);
}

TEST_F(FaultTest, ServiceManagerKilledInTheMiddleOfAListing) {
    LogPipe log(platform.dir() + "/log.fifo");
    std::vector<std::string> services;
    for (int i = 0; i < 1000; i++) services.push_back("svc" + std::to_string(1000 + i) + "=IThing");
    ASSERT_GT(platform.startHost(services, log.path()), 0);
    std::string out = platform.dir() + "/list.out";
    pid_t list = platform.spawn(binaryPath("pontrel"), {"list"}, out);
    ASSERT_GT(list, 0);
    // The listing stalls once the host's log no longer fits in the pipe. Whole lines go into
    // the pipe's pages, so each page may keep a line's worth free: wait for all but one page.
    ASSERT_TRUE(eventually([&] { return log.pending() > log.capacity() - 4096; }));
    platform.stop(platform.serviceManagerPid(), SIGKILL);
    log.startDraining();
    EXPECT_EQ(platform.wait(list), 0);

    std::vector<std::string> printed = lines(readFile(out));
    ASSERT_EQ(printed.size(), 1001u);
    EXPECT_EQ(printed[0], "Found 1000 services:");
    // Names asked before the kill have their interface; every one after it, none.
    size_t answered = 0;
    for (size_t i = 1; i < printed.size(); i++) {
        std::string prefix = std::to_string(i - 1) + "\tsvc" + std::to_string(999 + i) + ": ";
        ASSERT_EQ(printed[i].rfind(prefix, 0), 0u) << printed[i];
        std::string rest = printed[i].substr(prefix.size());
        if (rest == "[IThing]") {
            EXPECT_EQ(answered, i - 1) << "an answer after a name without one: " << printed[i];
            answered++;
        } else {
            EXPECT_EQ(rest, "[]");
        }
    }
    EXPECT_GT(answered, 0u);
    EXPECT_LT(answered, 1000u);
    ::testing::Test::RecordProperty("services_listed_before_kill", static_cast<int>(answered));
}

TEST_F(FaultTest, ServiceManagerKilledAtVaryingMomentsOfAListing) {
    std::vector<std::string> services;
    for (int i = 0; i < 300; i++) services.push_back("name" + std::to_string(i) + "=IThing");
    ASSERT_GT(platform.startHost(services), 0);
    int rounds = 0;
    for (int delayMs : {0, 1, 2, 4, 8, 16}) {
        if (delayMs > 0) {
            ASSERT_TRUE(platform.startServiceManager());
            // The host registers everything again by itself.
            ASSERT_TRUE(eventually([&] {
                sp<ServiceManagerInterface> sm = defaultServiceManager();
                return sm && sm->enumerateServices().size() == 300;
            }));
        }
        std::string out = platform.dir() + "/list" + std::to_string(delayMs) + ".out";
        pid_t list = platform.spawn(binaryPath("pontrel"), {"list"}, out);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        platform.stop(platform.serviceManagerPid(), SIGKILL);
        int status = platform.wait(list);
        std::vector<std::string> printed = lines(readFile(out));
        if (status == 20) {
            // Gone before pontrel could connect.
            EXPECT_EQ(printed, std::vector<std::string>{"pontrel: Unable to get default service "
                                                        "manager!"});
            continue;
        }
        rounds++;
        EXPECT_EQ(status, 0);
        ASSERT_FALSE(printed.empty());
        unsigned count = 0;
        ASSERT_EQ(std::sscanf(printed[0].c_str(), "Found %u services:", &count), 1) << printed[0];
        EXPECT_EQ(printed.size(), count + 1u);
        for (size_t i = 1; i < printed.size(); i++) {
            EXPECT_EQ(printed[i].rfind(std::to_string(i - 1) + "\tname", 0), 0u) << printed[i];
        }
    }
    ::testing::Test::RecordProperty("listings_interrupted", rounds);
}

TEST_F(FaultTest, RestartedServiceManagerFindsTheSameHostsAgain) {
    Started host = platform.startHost({"alpha=IAlpha", "beta=IBeta"});
    ASSERT_GT(host, 0);
    const std::string expected = "Found 2 services:\n0\talpha: [IAlpha]\n1\tbeta: [IBeta]\n";
    ASSERT_EQ(platform.pontrel({"list"}).out, expected);
    // Killed, and stopped cleanly: either way the host comes back to the next one.
    for (int signal : {SIGKILL, SIGTERM, SIGKILL}) {
        platform.stop(platform.serviceManagerPid(), signal);
        EXPECT_EQ(platform.pontrel({"list"}).status, 20);
        ASSERT_TRUE(platform.startServiceManager());
        EXPECT_TRUE(eventually([&] { return platform.pontrel({"list"}).out == expected; }))
            << platform.pontrel({"list"}).out;
    }
    RecordProperty("restarts", 3);
    // Still the same host process serves them.
    EXPECT_EQ(::kill(host, 0), 0);
    RunResult call = platform.pontrel({"call", "beta", "1", "i32", "9"});
    EXPECT_EQ(call.status, 0);
    EXPECT_NE(call.out.find("I.B.e.t.a"), std::string::npos) << call.out;
}

TEST_F(FaultTest, SilentClientsDoNotHoldUpOthers) {
    ASSERT_GT(platform.startHost({"alive=IAlive"}), 0);
    long baseline = settledDescriptors();
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 10; i++) silent.push_back(connectedTo(platform.socketPath()));
    EXPECT_EQ(platform.pontrel({"check", "alive"}).out, "Service alive: found\n");
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 1 services:\n0\talive: [IAlive]\n");
    // A silent client is not dropped for being silent.
    for (const UniqueFd& fd : silent) EXPECT_FALSE(peerHungUp(fd.get()));
    RecordProperty("silent_clients", static_cast<int>(silent.size()));
    silent.clear();
    EXPECT_TRUE(serviceManagerSettlesAt(baseline));
}

TEST_F(FaultTest, HalfAMessageThenGoneIsForgotten) {
    long baseline = settledDescriptors();
    {
        UniqueFd fd = connectedTo(platform.socketPath());
        std::vector<uint8_t> first = firstPacketOf(3 * MAX_PACKET_SIZE, 0x41);
        ASSERT_TRUE(sendRaw(fd.get(), first, {}));
    }
    EXPECT_TRUE(serviceManagerSettlesAt(baseline));
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 0 services:\n");
}

TEST_F(FaultTest, HalfAMessageThenSilenceIsDroppedAfterTheStall) {
    long baseline = settledDescriptors();
    UniqueFd fd = connectedTo(platform.socketPath());
    std::vector<uint8_t> first = firstPacketOf(2 * MAX_PACKET_SIZE, 0x41);
    ASSERT_TRUE(sendRaw(fd.get(), first, {}));
    // Others are served meanwhile.
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 0 services:\n");
    EXPECT_TRUE(eventually([&] { return peerHungUp(fd.get()); }));
    EXPECT_TRUE(serviceManagerSettlesAt(baseline));
}

TEST_F(FaultTest, DescriptorsWithoutDataAreClosed) {
    ASSERT_GT(platform.startHost({"alive=IAlive"}), 0);
    long baseline = settledDescriptors();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t descriptors;
    };
    std::vector<uint8_t> continuation = firstPacketOf(2 * MAX_PACKET_SIZE, 0);
    const std::vector<Case> cases = {
        {"a zero-length packet", {}, 3},
        {"a header that counts none", headerBytes(MessageType::TRANSACTION, 2, 0, 0), 3},
        {"a header that counts more", headerBytes(MessageType::TRANSACTION, 2, 0, 5), 3},
        {"an attach with two", headerBytes(MessageType::ATTACH, 0, 0, 2), 2},
        {"a reply sent to the service manager", headerBytes(MessageType::REPLY, 0, 0, 1), 1},
        {"a header-only packet that is a whole transaction",
         headerBytes(MessageType::TRANSACTION, LOOKUP_SERVICE, 0, 4), 4},
    };
    int closed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probes probes(c.descriptors);
        UniqueFd fd = connectedTo(platform.socketPath());
        ASSERT_TRUE(sendRaw(fd.get(), c.bytes, probes.raw()));
        probes.sent.clear();
        EXPECT_TRUE(eventually([&] { return probes.allHungUp(); }));
        closed += static_cast<int>(c.descriptors);
    }
    // Descriptors on a continuation packet: the message is refused and they are closed, at a
    // service, for the service manager takes no message longer than a packet at all.
    {
        SCOPED_TRACE("descriptors on a continuation packet");
        Probes probes(2);
        sp<IBinder> alive = manager->lookupService(String16("alive"));
        ASSERT_NE(alive, nullptr);
        UniqueFd fd;
        ASSERT_EQ(static_cast<RemoteObject*>(alive.get())->newReference(&fd), STATUS_OK);
        ASSERT_TRUE(sendRaw(fd.get(), continuation, {}));
        ASSERT_TRUE(sendRaw(fd.get(), std::vector<uint8_t>(MAX_PACKET_SIZE, 0), probes.raw()));
        probes.sent.clear();
        EXPECT_TRUE(eventually([&] { return probes.allHungUp() && peerHungUp(fd.get()); }));
        closed += 2;
    }
    // The same at a service's own host.
    {
        SCOPED_TRACE("at a service");
        sp<IBinder> alive = manager->lookupService(String16("alive"));
        ASSERT_NE(alive, nullptr);
        UniqueFd reference;
        ASSERT_EQ(static_cast<RemoteObject*>(alive.get())->newReference(&reference), STATUS_OK);
        Probes probes(3);
        ASSERT_TRUE(sendRaw(reference.get(), {}, probes.raw()));
        probes.sent.clear();
        EXPECT_TRUE(eventually([&] { return probes.allHungUp(); }));
        closed += 3;
    }
    RecordProperty("messages_refused", static_cast<int>(cases.size()) + 2);
    RecordProperty("descriptors_closed", closed);
    EXPECT_TRUE(serviceManagerSettlesAt(baseline));
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 1 services:\n0\talive: [IAlive]\n");
}

// CPU time, user and system, that the process has used so far, in clock ticks.
long cpuTicks(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // utime and stime are the 14th and 15th fields; the state, the 3rd, comes first here.
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i >= 14) ticks += std::stol(field);
    }
    return ticks;
}

// A request to the service manager carries one descriptor at most: one with more loses its
// connection unanswered, and the descriptors with it.
TEST_F(FaultTest, ARequestToTheServiceManagerCarriesOneDescriptorAtMost) {
    const std::vector<uint8_t> name = Wire().s16(u"x").bytes();
    for (size_t count : {1, 2}) {
        SCOPED_TRACE(count);
        Probes probes(count);
        UniqueFd fd = connectedTo(platform.socketPath());
        std::vector<uint8_t> lookup = headerBytes(MessageType::TRANSACTION, LOOKUP_SERVICE,
                                                  static_cast<uint32_t>(name.size()), count);
        lookup.insert(lookup.end(), name.begin(), name.end());
        ASSERT_TRUE(sendRaw(fd.get(), lookup, probes.raw()));
        probes.sent.clear();
        pollfd answer{fd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&answer, 1, 5000), 1);
        char reply[64];
        ssize_t received = ::recv(fd.get(), reply, sizeof(reply), MSG_DONTWAIT);
        EXPECT_EQ(received > 0, count == 1) << received;
        EXPECT_TRUE(eventually([&] { return probes.allHungUp(); }));
    }
}

TEST_F(FaultTest, HalfClosedPeerStillGetsItsReplyAndIsNotBusyWaitedOn) {
    Started host = platform.startHost({"echo=IEcho"});
    ASSERT_GT(host, 0);
    sp<IBinder> echo = manager->lookupService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    UniqueFd fd;
    ASSERT_EQ(static_cast<RemoteObject*>(echo.get())->newReference(&fd), STATUS_OK);
    // A reply far larger than the socket holds, which then waits for room ...
    std::vector<uint8_t> bytes(IBinder::MAX_DATA_SIZE, 0x33);
    MessageHeader header;
    header.code = 8;
    OutgoingMessage request = OutgoingMessage::borrowing(header, bytes, {});
    ASSERT_EQ(sendMessage(fd.get(), request, false), 0);
    std::this_thread::sleep_for(200ms);
    // ... for a caller that has said it sends nothing more.
    ASSERT_EQ(::shutdown(fd.get(), SHUT_WR), 0);
    long before = cpuTicks(host);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    long used = cpuTicks(host) - before;
    long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count() *
                   ::sysconf(_SC_CLK_TCK) / 1000;
    // Waiting costs nothing; a loop that spins on the half-close costs all of it.
    EXPECT_LT(used, elapsed / 2) << used << " ticks of CPU in " << elapsed;
    RecordProperty("host_cpu_ticks_while_waiting", static_cast<int>(used));

    FrameAssembler assembler(Toward::CALLER);
    std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    FrameAssembler::Result result = FrameAssembler::Result::NEED_MORE;
    while (result == FrameAssembler::Result::NEED_MORE) {
        ReceivedPacket packet;
        ASSERT_GT(receivePacket(fd.get(), buffer, false, &packet), 0);
        result = assembler.feed({buffer.data(), packet.length}, std::move(packet.descriptors),
                                packet.sender, packet.truncated);
    }
    ASSERT_EQ(result, FrameAssembler::Result::COMPLETE);
    Message reply = assembler.take();
    EXPECT_EQ(reply.header.type, MessageType::REPLY);
    EXPECT_EQ(reply.data, bytes);
}

TEST_F(FaultTest, ReplyWith250Descriptors) {
    ASSERT_GT(platform.startHost({"echo=IEcho"}), 0);
    sp<IBinder> echo = manager->lookupService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    for (size_t count : {size_t{250}, MAX_DESCRIPTORS}) {
        SCOPED_TRACE(count);
        Parcel data;
        std::vector<UniqueFd> readEnds;
        for (size_t i = 0; i < count; i++) {
            int pipe[2];
            ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
            readEnds.emplace_back(pipe[0]);
            ASSERT_EQ(ParcelDescriptors::add(data, UniqueFd(pipe[1])), static_cast<int>(i));
            ASSERT_EQ(data.writeInt32(static_cast<int32_t>(i)), STATUS_OK);
        }
        Parcel reply;
        ASSERT_EQ(echo->sendTransaction(4, data, &reply, 0), STATUS_OK);
        ASSERT_EQ(reply.descriptorCount(), count);
        // Each one that came back is the same pipe that went out.
        for (size_t i = 0; i < count; i++) {
            UniqueFd writeEnd = ParcelDescriptors::take(reply, static_cast<int32_t>(i));
            ASSERT_TRUE(writeEnd);
            char byte = static_cast<char>(i);
            ASSERT_EQ(::write(writeEnd.get(), &byte, 1), 1);
            char got = 0;
            ASSERT_EQ(::read(readEnds[i].get(), &got, 1), 1);
            EXPECT_EQ(got, byte);
        }
    }
    RecordProperty("descriptors_returned", "250, 253");
    // One more than a message carries is refused before anything is sent.
    Parcel tooMany;
    for (size_t i = 0; i < MAX_DESCRIPTORS; i++) {
        ASSERT_GE(ParcelDescriptors::add(tooMany, UniqueFd(::open("/dev/null", O_RDONLY))), 0);
    }
    EXPECT_EQ(ParcelDescriptors::add(tooMany, UniqueFd(::open("/dev/null", O_RDONLY))), -1);
}

TEST_F(FaultTest, OneMebibyteReplyIsPrintedWhole) {
    std::string log = platform.dir() + "/calls.log";
    ASSERT_GT(platform.startHost({"echo=IEcho"}, log), 0);
    // The interface token takes 16 bytes and each argument 4 + (131067 + 1) * 2, so that
    // the request, and its echo, is exactly 1 MiB.
    const std::string arg(131067, 'm');
    RunResult r =
        platform.pontrel({"call", "echo", "2", "s16", arg, "s16", arg, "s16", arg, "s16", arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind("Result: Parcel(\n  0x00000000: ", 0), 0u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 65536 + 2);
    EXPECT_NE(r.out.find("\n  0x000ffff0: 006d006d 006d006d 006d006d 0000006d "),
              std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n)\n");
    RecordProperty("reply_bytes", static_cast<int>(IBinder::MAX_DATA_SIZE));

    // Four bytes more fail before sending: an empty result, and no call reaches the host.
    RunResult over = platform.pontrel(
        {"call", "echo", "2", "s16", arg, "s16", arg, "s16", arg, "s16", arg + "mm"});
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.out, "Result: Parcel()\n");
    size_t calls = 0;
    for (const std::string& line : readLines(log)) {
        if (line.find("\"code\":2,") != std::string::npos) calls++;
    }
    EXPECT_EQ(calls, 1u);
}

}  // namespace
