// The platform's side of the service manager.
#include "Errors.h"
#include "Parcel.h"
#include "RemoteObject.h"
#include "ServiceManagerInterface.h"
#include "ServiceManagerProtocol.h"

namespace pontrel {

namespace {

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
        std::vector<String16> listed;
        // A listing that failed part way gives the names before.
        (void)requestNames(*remote_, &listed);
        Vector<String16> names;
        for (String16& name : listed) names.add(std::move(name));
        return names;
    }

    int32_t registerService(const String16& name, const sp<IBinder>& object) override {
        Parcel data;
        Parcel reply;
        if (int32_t status = writeRegisterRequest(data, name, object); status != STATUS_OK)
            return status;
        return remote_->sendTransaction(REGISTER_SERVICE, data, &reply, 0);
    }

private:
    sp<IBinder> remote_;
};

}  // namespace

sp<ServiceManagerInterface> defaultServiceManager() {
    sp<RemoteObject> connection;
    if (connectServiceManager(&connection) != STATUS_OK) return nullptr;
    // What took the connection must answer, in time, as a service manager: one that is
    // stopped, or anything else at the socket, is no service manager to rely on.
    Parcel none;
    Parcel reply;
    String16 name;
    if (connection->sendTransaction(INTERFACE_QUERY_CODE, none, &reply, 0) != STATUS_OK ||
        reply.readString16(&name) != STATUS_OK || !(name == String16(SERVICE_MANAGER_INTERFACE))) {
        return nullptr;
    }
    return sp<ServiceManagerProxy>::make(std::move(connection));
}

}  // namespace pontrel
