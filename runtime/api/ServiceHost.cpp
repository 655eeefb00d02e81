#include <malloc.h>
#include <pontrel/ServiceHost.h>
#include <signal.h>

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

void ServiceHost::setLimits(const ServiceLimits& limits) {
    ServingLimits serving = ObjectHost::process().limits();
    serving.quotas.connections = limits.connectionsPerUid;
    serving.quotas.bytes = limits.bytesPerUid;
    serving.capacity.bytes = limits.bytes;
    // What the descriptor limit leaves now, raised as it is.
    serving.capacity.descriptors = 0;
    ObjectHost::process().setLimits(serving);
}

ServiceHost::~ServiceHost() = default;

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
