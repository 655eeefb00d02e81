#include "HostedService.h"

#include <cstdlib>
#include <memory>
#include <thread>

using namespace pontrel;

namespace {

// The status a fail-query service answers the interface query with.
constexpr int32_t QUERY_FAILURE = -1;
constexpr int32_t CALL_FAILURE = -1;
constexpr int DIE_STATUS = 3;

}  // namespace

HostedService::HostedService(const ServiceDefinition& definition, TransactionLog& log,
                             const Scheduler& later)
    : Service(String16(definition.interface.c_str())),
      name_(definition.name),
      later_(later),
      log_(log),
      delayMilliseconds_(static_cast<uint32_t>(definition.delay.count())),
      mode_(definition.mode) {}

int32_t HostedService::onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t flags) {
    if (log_.enabled()) {
        String16 name(name_.data(), name_.size());
        log_.write(LoggedTransaction{&name, code, flags, data.data(), data.dataSize(),
                                     pontrel::callerUid(), pontrel::callerPid()});
    }
    if (code == INTERFACE_QUERY_CODE) {
        switch (mode_) {
            case ServiceMode::FAIL_QUERY:
                return QUERY_FAILURE;
            case ServiceMode::BAD_QUERY:
                // A string length that runs past the end of the reply.
                return reply->writeInt32(0x7fff);
            default:
                // The runtime's answer: the interface name.
                return NO_SUCH_CODE;
        }
    }
    if (mode_ == ServiceMode::DIE) std::_Exit(DIE_STATUS);
    if (mode_ == ServiceMode::SLOW) {
        // Kept, and answered with the echo after the delay; others are served meanwhile.
        auto kept = std::make_shared<KeptReply>(keepReply());
        auto echo = std::make_shared<Parcel>(std::move(data));
        later_(std::chrono::milliseconds(delayMilliseconds_), [kept, echo] {
            echo->setDataPosition(0);
            (void)kept->answer(STATUS_OK, std::move(*echo));
        });
        return STATUS_OK;
    }
    // Works on the call, holding the thread that serves it.
    if (mode_ == ServiceMode::BUSY) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds_));
    }
    // The echo: the same bytes, and the same references passed back.
    *reply = std::move(data);
    reply->setDataPosition(0);
    return mode_ == ServiceMode::FAIL_CALL ? CALL_FAILURE : STATUS_OK;
}
