// The client side of the service manager.
#include "Errors.h"
#include "Parcel.h"
#include "RemoteObject.h"
#include "ServiceManagerInterface.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"

namespace {

// Far more than any registry holds; a bound on what a broken service manager can make us keep.
constexpr size_t MAX_LISTED_NAMES = 1 << 20;

class ServiceManagerProxy : public ServiceManagerInterface {
public:
    explicit ServiceManagerProxy(sp<IBinder> remote) : remote_(std::move(remote)) {}

    sp<IBinder> lookupService(const String16& name) override {
        sp<IBinder> found;
        // A lookup that failed finds nothing.
        (void)requestLookup(*remote_, name, &found);
        return found;
    }

    Vector<String16> enumerateServices() override {
        Vector<String16> names;
        String16 cursor;
        bool first = true;
        for (;;) {
            Parcel data;
            Parcel reply;
            if (data.writeInt32(first ? 0 : 1) != OK) break;
            if (!first && data.writeString16(cursor) != OK) break;
            if (remote_->sendTransaction(ENUMERATE_SERVICES, data, &reply, 0) != OK) break;
            int32_t count = 0;
            if (reply.readInt32(&count) != OK || count < 0) break;
            bool complete = true;
            for (int32_t i = 0; i < count; i++) {
                String16 name;
                // Names must ascend, so that paging ends whatever the other side sends.
                if (reply.readString16(&name) != OK || (names.size() > 0 && !(cursor < name)) ||
                    names.size() >= MAX_LISTED_NAMES) {
                    complete = false;
                    break;
                }
                names.add(name);
                cursor = std::move(name);
            }
            // A page that adds nothing cannot advance the cursor.
            if (!complete || count == 0 || reply.readInt32() != 1) break;
            first = false;
        }
        return names;
    }

    int32_t registerService(const String16& name, const sp<IBinder>& object) override {
        Parcel data;
        Parcel reply;
        if (int32_t status = data.writeString16(name); status != OK) return status;
        if (int32_t status = data.writeStrongBinder(object); status != OK) return status;
        return remote_->sendTransaction(REGISTER_SERVICE, data, &reply, 0);
    }

private:
    sp<IBinder> remote_;
};

}  // namespace

sp<ServiceManagerInterface> defaultServiceManager() {
    sp<IBinder> connection;
    if (connectServiceManager(&connection) != OK) return nullptr;
    // What took the connection must answer, in time, as a service manager: one that is
    // stopped, or anything else at the socket, is no service manager to rely on.
    Parcel none;
    Parcel reply;
    String16 name;
    if (connection->sendTransaction(INTERFACE_QUERY_CODE, none, &reply, 0) != OK ||
        reply.readString16(&name) != OK || !(name == String16(SERVICE_MANAGER_INTERFACE))) {
        return nullptr;
    }
    return sp<ServiceManagerProxy>::make(std::move(connection));
}
