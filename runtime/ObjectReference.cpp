/*
 * Converts objects to and from reference descriptors: a remote object makes its own reference
 * charged to payer, a local service is served by the process host, and anything else gets
 * INVALID_VALUE.
 */
#include "ObjectReference.h"

#include <pontrel/Service.h>

#include "Errors.h"
#include "ObjectHost.h"
#include "RemoteObject.h"

namespace pontrel {

int32_t newObjectReference(const sp<IBinder>& object, uid_t payer, UniqueFd* out) {
    if (auto* remote = dynamic_cast<RemoteObject*>(object.get())) {
        return remote->newReference(payer, out);
    }
    if (auto* service = dynamic_cast<pontrel::Service*>(object.get())) {
        return ObjectHost::process().newReference(sp<pontrel::Service>(service), out);
    }
    return INVALID_VALUE;
}

sp<IBinder> objectFromReference(UniqueFd descriptor) {
    return sp<RemoteObject>::make(std::move(descriptor));
}

}  // namespace pontrel
