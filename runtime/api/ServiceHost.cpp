#include <malloc.h>
#include <pontrel/ServiceHost.h>
#include <signal.h>
#include <sys/epoll.h>

#include "ObjectHost.h"
#include "Registrar.h"
#include "SystemCalls.h"

namespace pontrel {

struct ServiceHost::Impl {
    Registrar registrar;
    // Of readying the process, which run() reports.
    int32_t setUpStatus = STATUS_OK;
};

ServiceHost::ServiceHost() : impl_(std::make_unique<Impl>()) {
    ignoreBrokenPipes();
    // Every caller and every reference handed out is a descriptor; short of the most the
    // system allows, the host serves fewer.
    (void)raiseDescriptorLimit();
    // Buffers of messages go back to the system when they are freed, not to a heap that keeps
    // what one caller once made it hold.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    setLimits(ServiceLimits{});
    impl_->setUpStatus = ObjectHost::process().stopOnSignals({SIGTERM, SIGINT});
}

void ServiceHost::setThreads(size_t threads) {
    ObjectHost::process().setCallThreads(threads);
}

namespace {

uint32_t epollEvents(uint32_t events) {
    uint32_t asked = EPOLLRDHUP;
    if (events & ServiceHost::READABLE) asked |= EPOLLIN;
    if (events & ServiceHost::WRITABLE) asked |= EPOLLOUT;
    return asked;
}

uint32_t descriptorEvents(uint32_t epoll) {
    uint32_t events = 0;
    if (epoll & EPOLLIN) events |= ServiceHost::READABLE;
    if (epoll & EPOLLOUT) events |= ServiceHost::WRITABLE;
    if (epoll & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) events |= ServiceHost::HUNG_UP;
    return events;
}

}  // namespace

int32_t ServiceHost::addTimer(std::chrono::milliseconds delay, std::function<void()> fire,
                              LoopId* id) {
    LoopId made;
    int32_t status = ObjectHost::process().addTimer(delay, std::move(fire), &made);
    if (status == STATUS_OK && id) *id = made;
    return status;
}

void ServiceHost::cancelTimer(LoopId id) {
    ObjectHost::process().cancelTimer(id);
}

int32_t ServiceHost::watchDescriptor(int fd, uint32_t events,
                                     std::function<void(uint32_t events)> onEvents, LoopId* id) {
    if (!onEvents) return INVALID_VALUE;
    LoopId made;
    int32_t status = ObjectHost::process().watchDescriptor(
        fd, epollEvents(events),
        [onEvents = std::move(onEvents)](uint32_t epoll) { onEvents(descriptorEvents(epoll)); },
        &made);
    if (status == STATUS_OK && id) *id = made;
    return status;
}

void ServiceHost::unwatchDescriptor(LoopId id) {
    ObjectHost::process().unwatchDescriptor(id);
}

void ServiceHost::post(std::function<void()> task) {
    ObjectHost::process().post(std::move(task));
}

void ServiceHost::setLimits(const ServiceLimits& limits) {
    ObjectHost::process().changeLimits([limits](ServingLimits& serving) {
        serving.quotas.connections = limits.connectionsPerUid;
        serving.quotas.bytes = limits.bytesPerUid;
        serving.capacity.bytes = limits.bytes;
        // What the descriptor limit leaves now, raised as it is.
        serving.capacity.descriptors = 0;
    });
}

ServiceHost::~ServiceHost() {
    // Registering again ends first, then everything served goes: the services' destructors
    // run and the threads for calls are joined before this returns.
    impl_->registrar.stopWatching();
    ObjectHost::process().shutdown();
    impl_.reset();
}

int32_t ServiceHost::connect() {
    return impl_->registrar.connect();
}

int32_t ServiceHost::addService(const String16& name, const sp<Service>& service) {
    if (!service) return INVALID_VALUE;
    return impl_->registrar.add(name, service);
}

void ServiceHost::setRegistrationListener(RegistrationListener listener) {
    impl_->registrar.setListener(std::move(listener));
}

int32_t ServiceHost::run() {
    if (impl_->setUpStatus != STATUS_OK) return impl_->setUpStatus;
    if (int32_t status = impl_->registrar.startWatching(); status != STATUS_OK) return status;
    int32_t status = ObjectHost::process().run();
    impl_->registrar.stopWatching();
    return status;
}

void ServiceHost::stop() {
    ObjectHost::process().stop();
}

}  // namespace pontrel
