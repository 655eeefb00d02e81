#include <pontrel/Client.h>

#include "ServiceManagerInterface.h"

namespace pontrel {

int32_t lookupService(const String16& name, sp<IBinder>* service) {
    sp<ServiceManagerInterface> manager = defaultServiceManager();
    if (!manager) return PEER_GONE;
    *service = manager->lookupService(name);
    return *service ? OK : NO_SUCH_NAME;
}

int32_t listServices(std::vector<String16>* names) {
    sp<ServiceManagerInterface> manager = defaultServiceManager();
    if (!manager) return PEER_GONE;
    Vector<String16> listed = manager->enumerateServices();
    names->assign(listed.begin(), listed.end());
    return OK;
}

}  // namespace pontrel
