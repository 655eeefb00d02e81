// A reference to an object that answers transactions, in this process or another.
#pragma once

#include <cstdint>

#include "RefBase.h"

class Parcel;

// Every object answers this code with its interface name as a String16: '_','N','T','F'.
constexpr uint32_t INTERFACE_QUERY_CODE = 0x5F4E5446;

class IBinder : public RefBase {
public:
    enum : uint32_t {
        // The caller does not wait; no reply is sent.
        FLAG_ONEWAY = 0x01,
    };
    // The largest data a transaction or reply may carry.
    static constexpr size_t MAX_DATA_SIZE = 1 << 20;

    // Sends one transaction and blocks until its reply has been filled in. Returns 0, the
    // object's own non-zero status, or a negative transport status (DEAD_OBJECT, ...).
    virtual int32_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags = 0) = 0;
};
