// A reference to an object that answers transactions, in this process or another.
#pragma once

#include <cstdint>

#include "RefBase.h"
#include "Visibility.h"
#include "WireLimits.h"

namespace pontrel {

class Parcel;

// Every object answers this code with its interface name as a String16: '_','N','T','F'.
constexpr uint32_t INTERFACE_QUERY_CODE = 0x5F4E5446;

class PONTREL_API IBinder : public RefBase {
public:
    enum : uint32_t {
        // The caller does not wait, and the object sends no reply.
        FLAG_NO_REPLY = 0x01,
    };
    static constexpr size_t MAX_DATA_SIZE = pontrel::MAX_DATA_SIZE;

    // Sends one transaction and blocks until its reply has been filled in. Returns 0, the
    // object's own non-zero status, or a negative transport status (PEER_GONE, ...).
    [[nodiscard]] virtual int32_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                                  uint32_t flags = 0) = 0;
};

}  // namespace pontrel
