#include "ServiceManagerProtocol.h"

#include <cstdlib>

#include "CallDeadline.h"
#include "Errors.h"
#include "Parcel.h"
#include "RemoteObject.h"
#include "Socket.h"

std::string serviceManagerSocketPath() {
    const char* path = std::getenv("SVCMGR_SOCKET");
    return path ? path : "/run/svcmgr.sock";
}

int32_t connectServiceManager(sp<IBinder>* out) {
    UniqueFd connection;
    // A service manager too busy to take a connection is one that does not answer.
    int status = connectToPath(serviceManagerSocketPath(), &connection, callDeadline());
    if (status == -ETIMEDOUT) return DEADLINE_PASSED;
    if (status != 0) return status;
    *out = sp<RemoteObject>::make(std::move(connection));
    return OK;
}

int32_t requestLookup(IBinder& manager, const String16& name, sp<IBinder>* out) {
    *out = nullptr;
    Parcel data;
    Parcel reply;
    if (int32_t status = data.writeString16(name); status != OK) return status;
    if (int32_t status = manager.sendTransaction(LOOKUP_SERVICE, data, &reply, 0); status != OK) {
        return status;
    }
    *out = reply.readStrongBinder();
    return OK;
}
