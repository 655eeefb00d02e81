// A counter that anyone may add to and read, and only its owner (the user it runs as, or
// root) may reset. Every call starts with the interface token, as `pontrel call` writes it.
#pragma once

#include <pontrel/Service.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>

class CounterService : public pontrel::Service {
public:
    static constexpr char INTERFACE[] = "pontrel.example.ICounter";
    enum Code : uint32_t {
        ADD = 1,    // i32 amount -> i32 total
        GET = 2,    // -> i32 total
        RESET = 3,  // -> i32 total before
    };

    explicit CounterService(uid_t owner);

    int32_t onTransact(uint32_t code, pontrel::Parcel& data, pontrel::Parcel* reply,
                       uint32_t flags) override;

private:
    int32_t add(pontrel::Parcel& data, pontrel::Parcel* reply);

    uid_t owner_;
    // Calls come one at a time from the loop; the lock is for callers in this process.
    std::mutex lock_;
    int32_t total_ = 0;
};
