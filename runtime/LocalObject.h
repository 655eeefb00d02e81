// Base of the objects a process serves to others.
#pragma once

#include "IBinder.h"
#include "Parcel.h"
#include "String16.h"

class LocalObject : public IBinder {
public:
    explicit LocalObject(String16 interfaceName) : interfaceName_(std::move(interfaceName)) {}

    const String16& interfaceName() const { return interfaceName_; }

    // A call from this same process: served at once, on a copy of the data.
    int32_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                            uint32_t flags) override;

    // Serves one transaction. The default answers INTERFACE_QUERY_CODE with the interface
    // name and any other code with NO_SUCH_CODE.
    [[nodiscard]] virtual int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply,
                                             uint32_t flags);

private:
    String16 interfaceName_;
};
