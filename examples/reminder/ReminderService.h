// A service that answers later: a call waits as long as it asks for, and is then answered with
// the text it gave, while the service goes on serving other callers. The wait is a timer on
// the host's loop, and the call a kept reply. Every call starts with the interface token, as
// `pontrel call` writes it.
#pragma once

#include <pontrel/Service.h>
#include <pontrel/ServiceHost.h>

#include <cstdint>

class ReminderService : public pontrel::Service {
public:
    static constexpr char INTERFACE[] = "pontrel.example.IReminder";
    enum Code : uint32_t {
        REMIND = 1,   // i32 milliseconds (at most a minute), s16 text -> s16 text, that much later
        WAITING = 2,  // -> i32 how many reminders wait
    };

    // Its timers go on the host's loop, which serves its calls (one thread).
    explicit ReminderService(pontrel::ServiceHost& host);

    int32_t onTransact(uint32_t code, pontrel::Parcel& data, pontrel::Parcel* reply,
                       uint32_t flags) override;

private:
    int32_t remind(pontrel::Parcel& data);

    pontrel::ServiceHost& host_;
    // Only the loop's thread touches it: calls and timers both run there.
    int32_t waiting_ = 0;
};
