#include "ObjectReference.h"

#include "Errors.h"
#include "LocalObject.h"
#include "ObjectHost.h"
#include "RemoteObject.h"
#include "ServiceObject.h"

int32_t newObjectReference(const sp<IBinder>& object, UniqueFd* out) {
    if (auto* remote = dynamic_cast<RemoteObject*>(object.get())) return remote->newReference(out);
    if (auto* local = dynamic_cast<LocalObject*>(object.get())) {
        return ObjectHost::process().newReference(sp<LocalObject>(local), out);
    }
    if (auto* service = dynamic_cast<pontrel::Service*>(object.get())) {
        auto served = sp<ServiceObject>::make(sp<pontrel::Service>(service));
        return ObjectHost::process().newReference(served, out);
    }
    return INVALID_VALUE;
}

sp<IBinder> objectFromReference(UniqueFd descriptor) {
    return sp<RemoteObject>::make(std::move(descriptor));
}
