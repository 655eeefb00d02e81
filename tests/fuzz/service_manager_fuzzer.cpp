// The service manager's request handling over arbitrary messages and descriptors. Input: a
// sequence of steps, each an operation byte and then its fields:
//   op % 8 == 7: drop the peer of the live reference given by the next byte (its host "dies");
//   otherwise a transaction: caller byte (uid 0, 1000 or 1001), descriptor count byte, one
//   kind byte per descriptor (live reference, dead reference, stream socket, /dev/null), data
//   length (2 bytes) and data; op % 8 picks the code: 0-1 REGISTER_SERVICE, 2-3 LOOKUP_SERVICE,
//   4 ENUMERATE_SERVICES, 5 the interface query, 6 a code given in the next 4 bytes.
#include <sys/socket.h>

#include <map>

#include "CallContext.h"
#include "Dispatch.h"
#include "Errors.h"
#include "FuzzSupport.h"
#include "ObjectHost.h"
#include "ParcelDescriptors.h"
#include "ServiceManagerProtocol.h"
#include "ServiceManagerService.h"

using namespace pontrel;

namespace {

constexpr int MAX_STEPS = 32;
const uid_t CALLERS[] = {0, 1000, 1001};

struct Snapshot {
    const IBinder* object;
    uid_t owner;
};

std::map<String16, Snapshot> snapshot(const ServiceRegistry& registry) {
    std::map<String16, Snapshot> out;
    for (const auto& [name, entry] : registry.entries()) {
        out.emplace(name, Snapshot{entry.object.get(), entry.owner});
    }
    return out;
}

// Descriptors of the kinds a sender could attach; live references keep their peer here.
UniqueFd makeDescriptor(uint8_t kind, std::vector<UniqueFd>& peers) {
    int pair[2];
    switch (kind % 4) {
        case 0:
        case 1:
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) break;
            if (kind % 4 == 0) {
                peers.emplace_back(pair[1]);
            } else {
                ::close(pair[1]);
            }
            return UniqueFd(pair[0]);
        case 2:
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
            ::close(pair[1]);
            return UniqueFd(pair[0]);
        default:
            break;
    }
    return UniqueFd(openDevNull());
}

void checkRegistry(const ServiceRegistry& registry) {
    for (const auto& [name, entry] : registry.entries()) {
        require(ServiceRegistry::isValidName(name), "only valid names are registered");
        require(entry.object != nullptr, "every name has an object");
    }
}

void checkAdd(const std::map<String16, Snapshot>& before, const ServiceRegistry& registry,
              int32_t status, uid_t caller) {
    size_t changed = 0;
    for (const auto& [name, entry] : registry.entries()) {
        auto old = before.find(name);
        if (old != before.end() && old->second.object == entry.object.get()) continue;
        changed++;
        require(status == STATUS_OK, "a refused registration changes nothing");
        require(entry.owner == caller, "a name belongs to whoever bound it");
        if (old != before.end()) {
            require(caller == 0 || caller == old->second.owner,
                    "only the owner or root binds a taken name again");
        }
    }
    require(changed <= 1, "one registration binds one name");
    require(registry.size() >= before.size() || status != STATUS_OK, "registering removes no name");
}

void checkLookup(const std::map<String16, Snapshot>& before, const ServiceRegistry& registry,
                 int32_t status, Parcel& reply) {
    require(status == STATUS_OK, "a lookup always answers");
    require(reply.dataSize() == 8 && reply.descriptorCount() <= 1, "a lookup answers one object");
    reply.setDataPosition(0);
    int32_t kind = reply.readInt32();
    require(kind == 0 || kind == 1, "the answer is a reference or null");
    require((kind == 1) == (reply.descriptorCount() == 1), "a reference comes with a descriptor");
    for (const auto& [name, entry] : registry.entries()) {
        require(before.count(name) == 1, "a lookup adds no name");
    }
}

void checkEnumeration(const ServiceRegistry& registry, int32_t status, Parcel& reply) {
    if (status != STATUS_OK) {
        require(status == INVALID_VALUE, "a bad enumeration request is a bad value");
        return;
    }
    reply.setDataPosition(0);
    int32_t count = -1;
    require(reply.readInt32(&count) == STATUS_OK && count >= 0, "a page starts with its count");
    String16 last;
    for (int32_t i = 0; i < count; i++) {
        String16 name;
        require(reply.readString16(&name) == STATUS_OK, "a page holds its names");
        require(i == 0 || last < name, "names come in ascending order");
        require(registry.entries().count(name) == 1, "only registered names are listed");
        last = std::move(name);
    }
    int32_t more = -1;
    require(reply.readInt32(&more) == STATUS_OK && (more == 0 || more == 1),
            "a page ends with more");
    require(reply.dataPosition() == reply.dataSize(), "nothing follows a page");
}

void runSteps(InputReader& input) {
    ObjectHost host;
    sp<ServiceManagerService> service = sp<ServiceManagerService>::make(host);
    std::vector<UniqueFd> peers;
    for (int step = 0; step < MAX_STEPS && !input.empty(); step++) {
        uint8_t op = input.byte();
        if (op % 8 == 7) {
            if (!peers.empty()) peers[input.byte() % peers.size()].reset();
            continue;
        }
        uid_t caller = CALLERS[input.byte() % 3];
        uint8_t count = input.byte();
        size_t descriptors = count == 255 ? MAX_DESCRIPTORS : count % 5;
        std::vector<UniqueFd> fds;
        for (size_t i = 0; i < descriptors; i++) fds.push_back(makeDescriptor(input.byte(), peers));
        std::vector<uint8_t> bytes = input.bytes(input.half());
        uint32_t code = 0;
        switch (op % 8) {
            case 0:
            case 1:
                code = REGISTER_SERVICE;
                break;
            case 2:
            case 3:
                code = LOOKUP_SERVICE;
                break;
            case 4:
                code = ENUMERATE_SERVICES;
                break;
            case 5:
                code = INTERFACE_QUERY_CODE;
                break;
            default:
                code = input.word();
                break;
        }
        Parcel data;
        ParcelDescriptors::adopt(data, std::move(bytes), std::move(fds));
        Parcel reply;
        std::map<String16, Snapshot> before = snapshot(service->registry());
        int32_t status;
        {
            CallerScope scope(caller, 1234);
            status = dispatchTransaction(*service, code, data, &reply, 0, nullptr);
        }
        checkRegistry(service->registry());
        if (code == REGISTER_SERVICE) {
            checkAdd(before, service->registry(), status, caller);
        } else if (code == LOOKUP_SERVICE) {
            checkLookup(before, service->registry(), status, reply);
        } else if (code == ENUMERATE_SERVICES) {
            checkEnumeration(service->registry(), status, reply);
        } else if (code == INTERFACE_QUERY_CODE) {
            require(
                status == STATUS_OK && reply.readString16() == String16(SERVICE_MANAGER_INTERFACE),
                "the service manager names its interface");
        } else {
            require(status == NO_SUCH_CODE, "other codes are unknown");
        }
    }
    // The service goes before its host, as in svcmgr, where neither ever goes.
    service.clear();
}

}  // namespace

void fuzzOneInput(InputReader& input) {
    runSteps(input);
}
