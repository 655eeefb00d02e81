#include "ObjectHost.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

#include <cerrno>

#include "CallContext.h"
#include "Errors.h"
#include "ParcelDescriptors.h"

namespace {

// Bounds on the work done for one connection per wake-up, so that no peer starves others.
constexpr int PACKETS_PER_WAKE = 64;
constexpr int ACCEPTS_PER_WAKE = 64;
// Attach messages waiting for a host that does not read; beyond this it counts as dead.
constexpr size_t MAX_QUEUED_ATTACHES = 1024;

constexpr uint32_t OBJECT_EVENTS = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t REFERENCE_EVENTS = EPOLLRDHUP;

}  // namespace

struct ObjectHost::Connection {
    uint64_t id = 0;
    Kind kind = Kind::OBJECT;
    // Owned descriptor; references keep theirs in the RemoteObject, so use rawFd.
    UniqueFd fd;
    int rawFd = -1;
    uint32_t events = 0;
    sp<LocalObject> object;
    FrameAssembler assembler;
    std::deque<OutgoingMessage> outgoing;
    sp<RemoteObject> reference;
    std::function<void()> onDeath;
    bool dead = false;
    bool hasDeadline = false;
    Clock::time_point deadline;
};

ObjectHost::ObjectHost()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      reserve_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    add(Kind::WAKE, wake_.get(), EPOLLIN);
}

ObjectHost::~ObjectHost() {
    for (auto& [id, c] : connections_) {
        if (c->reference) c->reference->watcher_ = nullptr;
    }
}

ObjectHost& ObjectHost::process() {
    // Never destroyed: objects may still be served while static destructors run.
    static ObjectHost* host = new ObjectHost();
    return *host;
}

ObjectHost::Connection* ObjectHost::add(Kind kind, int fd, uint32_t events) {
    auto c = std::make_unique<Connection>();
    c->id = nextId_++;
    c->kind = kind;
    c->rawFd = fd;
    c->events = events;
    epoll_event event{};
    event.events = events;
    event.data.u64 = c->id;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return nullptr;
    Connection* raw = c.get();
    connections_.emplace(c->id, std::move(c));
    return raw;
}

ObjectHost::Connection* ObjectHost::find(uint64_t id) {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

void ObjectHost::close(uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    setDeadline(c, false);
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.rawFd, nullptr);
    if (c.reference) {
        references_.erase(c.reference.get());
        c.reference->watcher_ = nullptr;
    }
    connections_.erase(it);
}

void ObjectHost::setEvents(Connection& c, uint32_t events) {
    if (c.events == events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = c.id;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.rawFd, &event);
    c.events = events;
}

void ObjectHost::setDeadline(Connection& c, bool armed) {
    if (c.hasDeadline) deadlines_.erase({c.deadline, c.id});
    c.hasDeadline = armed;
    if (armed) {
        c.deadline = Clock::now() + stallTimeout_;
        deadlines_.insert({c.deadline, c.id});
    }
}

int ObjectHost::nextTimeout() const {
    if (!deaths_.empty()) return 0;
    if (deadlines_.empty()) return -1;
    auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
    return wait.count() < 0 ? 0 : static_cast<int>(wait.count());
}

void ObjectHost::expireDeadlines() {
    Clock::time_point now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        uint64_t id = deadlines_.begin()->second;
        Connection* c = find(id);
        if (!c) {
            deadlines_.erase(deadlines_.begin());
        } else if (c->kind == Kind::REFERENCE) {
            setDeadline(*c, false);
            reportDeath(*c);
        } else {
            close(id);
        }
    }
}

int32_t ObjectHost::adoptConnection(UniqueFd connection, const sp<LocalObject>& object) {
    if (!connection || !object) return BAD_VALUE;
    std::lock_guard<std::mutex> lock(pendingLock_);
    if (running_ && std::this_thread::get_id() != loopThread_) {
        pending_.emplace_back(std::move(connection), object);
        uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof(one));
        return OK;
    }
    Connection* c = add(Kind::OBJECT, connection.get(), OBJECT_EVENTS);
    if (!c) return BAD_VALUE;
    c->fd = std::move(connection);
    c->object = object;
    return OK;
}

int32_t ObjectHost::newReference(const sp<LocalObject>& object, UniqueFd* out) {
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    if (int status = makeReferencePair(&hostEnd, &holderEnd); status != 0) return status;
    if (int32_t status = adoptConnection(std::move(hostEnd), object); status != OK) return status;
    *out = std::move(holderEnd);
    return OK;
}

void ObjectHost::drainPending() {
    std::vector<std::pair<UniqueFd, sp<LocalObject>>> pending;
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        pending.swap(pending_);
    }
    for (auto& [fd, object] : pending) {
        Connection* c = add(Kind::OBJECT, fd.get(), OBJECT_EVENTS);
        if (!c) continue;
        c->fd = std::move(fd);
        c->object = object;
    }
}

int32_t ObjectHost::addListener(UniqueFd listener, const sp<LocalObject>& object) {
    // The listening socket is non-blocking so that accepting never waits.
    int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return -errno;
    Connection* c = add(Kind::LISTENER, listener.get(), EPOLLIN);
    if (!c) return -errno;
    c->fd = std::move(listener);
    c->object = object;
    return OK;
}

int32_t ObjectHost::watchReference(const sp<RemoteObject>& reference,
                                   std::function<void()> onDeath) {
    if (!reference || references_.count(reference.get())) return BAD_VALUE;
    Connection* c = add(Kind::REFERENCE, reference->fd(), REFERENCE_EVENTS);
    if (!c) return DEAD_OBJECT;
    c->reference = reference;
    c->onDeath = std::move(onDeath);
    reference->watcher_ = this;
    references_.emplace(reference.get(), c->id);
    return OK;
}

void ObjectHost::unwatchReference(RemoteObject* reference) {
    auto it = references_.find(reference);
    if (it != references_.end()) close(it->second);
}

int32_t ObjectHost::queueAttach(RemoteObject* reference, UniqueFd descriptor) {
    auto it = references_.find(reference);
    Connection* c = it == references_.end() ? nullptr : find(it->second);
    if (!c || c->dead) return DEAD_OBJECT;
    c->outgoing.push_back(makeAttachMessage(std::move(descriptor)));
    if (c->outgoing.size() > MAX_QUEUED_ATTACHES || !flushOutgoing(*c)) {
        reportDeath(*c);
        return DEAD_OBJECT;
    }
    return OK;
}

void ObjectHost::reportDeath(Connection& c) {
    if (c.dead) return;
    c.dead = true;
    c.outgoing.clear();
    deaths_.push_back(c.id);
}

void ObjectHost::runDeaths() {
    while (!deaths_.empty()) {
        uint64_t id = deaths_.back();
        deaths_.pop_back();
        Connection* c = find(id);
        if (!c) continue;
        std::function<void()> onDeath = std::move(c->onDeath);
        // Keep the reference until the callback has let go of it, then close.
        sp<RemoteObject> reference = c->reference;
        close(id);
        if (onDeath) onDeath();
    }
}

int32_t ObjectHost::stopOnSignals(const std::vector<int>& signals) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : signals) sigaddset(&mask, signal);
    if (::pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) return BAD_VALUE;
    int fd = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return -errno;
    Connection* c = add(Kind::SIGNALS, fd, EPOLLIN);
    if (!c) {
        UniqueFd closing(fd);
        return -errno;
    }
    c->fd.reset(fd);
    return OK;
}

void ObjectHost::stop() {
    stopping_ = true;
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
}

void ObjectHost::run() {
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        running_ = true;
        loopThread_ = std::this_thread::get_id();
    }
    drainPending();
    epoll_event events[64];
    while (!stopping_) {
        int n = ::epoll_wait(epoll_.get(), events, 64, nextTimeout());
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            if (Connection* c = find(events[i].data.u64)) handle(*c, events[i].events);
        }
        expireDeadlines();
        runDeaths();
    }
    stopping_ = false;
    std::lock_guard<std::mutex> lock(pendingLock_);
    running_ = false;
}

void ObjectHost::handle(Connection& c, uint32_t events) {
    switch (c.kind) {
        case Kind::WAKE: {
            uint64_t count;
            (void)!::read(c.rawFd, &count, sizeof(count));
            drainPending();
            return;
        }
        case Kind::SIGNALS: {
            signalfd_siginfo info;
            while (::read(c.rawFd, &info, sizeof(info)) == sizeof(info)) stopping_ = true;
            return;
        }
        case Kind::LISTENER:
            acceptAll(c);
            return;
        case Kind::REFERENCE:
            if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
                reportDeath(c);
            } else if ((events & EPOLLOUT) && !flushOutgoing(c)) {
                reportDeath(c);
            }
            return;
        case Kind::OBJECT: {
            uint64_t id = c.id;
            if ((events & EPOLLOUT) && !flushOutgoing(c)) {
                close(id);
                return;
            }
            if ((events & EPOLLIN) && c.outgoing.empty()) {
                readMessages(id);
            } else if ((events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN)) {
                close(id);
            }
            return;
        }
    }
}

void ObjectHost::acceptAll(Connection& listener) {
    for (int i = 0; i < ACCEPTS_PER_WAKE; i++) {
        int fd = ::accept4(listener.rawFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && reserve_) {
                // Out of descriptors: take the one waiting and close it at once, rather than
                // leave it queued and the loop spinning on it.
                reserve_.reset();
                UniqueFd refused(::accept4(listener.rawFd, nullptr, nullptr, SOCK_CLOEXEC));
                refused.reset();
                reserve_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            }
            return;
        }
        UniqueFd connection(fd);
        enableCredentials(fd);
        Connection* c = add(Kind::OBJECT, fd, OBJECT_EVENTS);
        if (!c) return;
        c->fd = std::move(connection);
        c->object = listener.object;
    }
}

void ObjectHost::readMessages(uint64_t id) {
    for (int i = 0; i < PACKETS_PER_WAKE; i++) {
        Connection* c = find(id);
        if (!c) return;
        if (!c->outgoing.empty()) return;
        ReceivedPacket packet;
        ssize_t n = receivePacket(c->rawFd, buffer_, true, &packet);
        if (n == -EAGAIN) break;
        if (n <= 0) {
            close(id);
            return;
        }
        FrameAssembler::Result result =
            c->assembler.feed(buffer_.data(), packet.length, std::move(packet.descriptors),
                              packet.sender, packet.truncated);
        if (result == FrameAssembler::Result::MALFORMED) {
            close(id);
            return;
        }
        if (result == FrameAssembler::Result::COMPLETE) {
            setDeadline(*c, false);
            handleMessage(id, c->assembler.take());
            // The epoll level trigger brings us back if more is waiting; reading on to EAGAIN
            // would cost every request one more receive.
            return;
        } else if (!c->hasDeadline) {
            // Half a message: the rest must follow within the stall timeout.
            setDeadline(*c, true);
        }
    }
}

void ObjectHost::handleMessage(uint64_t id, Message message) {
    Connection* c = find(id);
    if (!c) return;
    const MessageHeader& header = message.header;
    if (header.type == MessageType::ATTACH) {
        adoptConnection(std::move(message.descriptors[0]), c->object);
        return;
    }
    if (header.type != MessageType::TRANSACTION) {
        close(id);
        return;
    }
    Parcel data;
    ParcelDescriptors::adopt(data, std::move(message.data), std::move(message.descriptors));
    Parcel reply;
    Sender sender = message.sender.known ? message.sender : peerCredentials(c->rawFd);
    sp<LocalObject> object = c->object;
    int32_t status;
    {
        CallerScope caller(sender.uid, sender.pid);
        status = object->onTransact(header.code, data, &reply, header.flags);
    }
    if (header.flags & IBinder::FLAG_ONEWAY) return;
    // The object may have changed the connection table while it ran.
    c = find(id);
    if (c) queueReply(*c, status, std::move(reply));
}

void ObjectHost::queueReply(Connection& c, int32_t status, Parcel reply) {
    if (reply.dataSize() > IBinder::MAX_DATA_SIZE) {
        reply.freeData();
        status = TOO_LARGE;
    }
    for (int fd : ParcelDescriptors::view(reply)) {
        if (fd < 0) {
            reply.freeData();
            status = BAD_VALUE;
            break;
        }
    }
    OutgoingMessage message;
    message.header.type = MessageType::REPLY;
    message.header.status = status;
    message.header.dataSize = static_cast<uint32_t>(reply.dataSize());
    message.header.descriptorCount = static_cast<uint32_t>(reply.descriptorCount());
    message.owned = std::move(reply);
    c.outgoing.push_back(std::move(message));
    if (!flushOutgoing(c)) close(c.id);
}

uint32_t ObjectHost::idleEvents(const Connection& c) const {
    return c.kind == Kind::REFERENCE ? REFERENCE_EVENTS : OBJECT_EVENTS;
}

bool ObjectHost::flushOutgoing(Connection& c) {
    while (!c.outgoing.empty()) {
        OutgoingMessage& front = c.outgoing.front();
        size_t before = front.sent;
        int result = sendMessage(c.rawFd, front, true);
        if (result == 0) {
            c.outgoing.pop_front();
            continue;
        }
        if (result != -EAGAIN) return false;
        // Waiting for room: the peer must take some of it within the stall timeout. A peer
        // that has only shut down its sending side still reads, so its half-close, reported
        // level-triggered, must not wake the loop over and over meanwhile; a hang-up still does.
        uint32_t waiting = c.kind == Kind::REFERENCE ? REFERENCE_EVENTS : 0;
        setEvents(c, waiting | EPOLLOUT);
        if (!c.hasDeadline || front.sent != before) setDeadline(c, true);
        return true;
    }
    setEvents(c, idleEvents(c));
    if (!c.assembler.inProgress()) setDeadline(c, false);
    return true;
}
