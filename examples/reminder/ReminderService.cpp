#include "ReminderService.h"

#include <chrono>
#include <memory>

using namespace pontrel;

namespace {

constexpr int32_t LONGEST_WAIT_MS = 60 * 1000;

}  // namespace

ReminderService::ReminderService(ServiceHost& host) : Service(String16(INTERFACE)), host_(host) {}

int32_t ReminderService::onTransact(uint32_t code, Parcel& data, Parcel* reply,
                                    uint32_t /*flags*/) {
    if (code == INTERFACE_QUERY_CODE) return NO_SUCH_CODE;
    if (!readInterfaceToken(data)) return INVALID_VALUE;
    switch (code) {
        case REMIND:
            return remind(data);
        case WAITING:
            return reply->writeInt32(waiting_);
        default:
            return NO_SUCH_CODE;
    }
}

int32_t ReminderService::remind(Parcel& data) {
    int32_t milliseconds = 0;
    String16 text;
    if (data.readInt32(&milliseconds) != STATUS_OK || milliseconds < 0 ||
        milliseconds > LONGEST_WAIT_MS || data.readString16(&text) != STATUS_OK) {
        return INVALID_VALUE;
    }
    // Kept now, answered when the timer fires; the caller waits, nobody else does.
    auto kept = std::make_shared<KeptReply>(keepReply());
    int32_t status = host_.addTimer(std::chrono::milliseconds(milliseconds), [this, kept, text] {
        waiting_--;
        Parcel answer;
        int32_t written = answer.writeString16(text);
        // A caller that has gone meanwhile is no failure of the service's.
        (void)kept->answer(written, std::move(answer));
    });
    // Without a timer there is nothing to wait for: the kept reply answers the failure.
    if (status != STATUS_OK) return status;
    waiting_++;
    return STATUS_OK;
}
