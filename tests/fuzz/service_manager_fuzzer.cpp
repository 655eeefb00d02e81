// The service manager's request handling over arbitrary messages and descriptors, judged by
// a model of its own: what a valid name is, and what a request holds, are worked out here from
// the bytes, never by the code under test. References come from another process, as a host's
// do. Input: a sequence of steps, each an operation byte and then its fields:
//   op % 8 == 7: drop the peer of the live reference given by the next byte (its host "dies");
//   otherwise a transaction: caller byte (uid 0, 1000 or 1001), descriptor count byte, one
//   kind byte per descriptor (live reference, dead reference, stream socket, /dev/null), data
//   length (2 bytes) and data; op % 8 picks the code: 0-1 REGISTER_SERVICE, 2-3 LOOKUP_SERVICE,
//   4 ENUMERATE_SERVICES, 5 the interface query, 6 a code given in the next 4 bytes (among them
//   DESCRIBE_SERVICES, REPORT_USAGE and WATCH_SERVICES).
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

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

// What a name is, from the Unicode tables, written apart from svcmgr's.
namespace model {

struct Span {
    uint32_t first;
    uint32_t last;
};

// General category Cc.
constexpr Span CONTROLS[] = {{0x0000, 0x001F}, {0x007F, 0x009F}};
// Zs without U+0020, Zl and Zp.
constexpr Span SEPARATORS[] = {{0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                               {0x2028, 0x2028}, {0x2029, 0x2029}, {0x202F, 0x202F},
                               {0x205F, 0x205F}, {0x3000, 0x3000}};
// General category Cf.
constexpr Span FORMAT[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};
// Default_Ignorable_Code_Point, whole.
constexpr Span IGNORABLE[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

template <size_t N>
bool within(const Span (&spans)[N], uint32_t c) {
    for (const Span& span : spans) {
        if (c >= span.first && c <= span.last) return true;
    }
    return false;
}

bool isName(const std::u16string& units) {
    if (units.empty() || units.size() > 1024) return false;
    for (size_t i = 0; i < units.size(); i++) {
        uint32_t c = units[i];
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == units.size()) return false;
            uint32_t low = units[++i];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + (c - 0xD800) * 0x400 + (low - 0xDC00);
        }
        if (within(CONTROLS, c) || within(SEPARATORS, c) || within(FORMAT, c) ||
            within(IGNORABLE, c)) {
            return false;
        }
    }
    return true;
}

// The string at the front of a request, read as the wire has it: a length word, that many
// units, a 0 unit. Nothing when it holds none.
std::optional<std::u16string> leadingString(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    int32_t length = static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                          static_cast<uint32_t>(bytes[3]) << 24);
    if (length < 0 || (static_cast<size_t>(length) + 1) * 2 > bytes.size() - 4) {
        return std::nullopt;
    }
    size_t end = 4 + static_cast<size_t>(length) * 2;
    if (bytes[end] != 0 || bytes[end + 1] != 0) return std::nullopt;
    std::u16string units;
    for (size_t at = 4; at < end; at += 2)
        units.push_back(static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8));
    return units;
}

}  // namespace model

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

// Socket pairs made by another process, as a host's are: svcmgr takes no object that it
// made itself. The maker is forked before the first input, and ends with this process.
class PairMaker {
public:
    void start() {
        int link[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link) != 0) return;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(link[0]);
            serve(link[1]);
            ::_exit(0);
        }
        ::close(link[1]);
        if (pid > 0) link_ = link[0];
    }

    // Both ends of a fresh connected pair; false when none came.
    bool make(int pair[2]) {
        char ask = 1;
        if (link_ < 0 || ::send(link_, &ask, 1, 0) != 1) return false;
        char byte;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        if (::recvmsg(link_, &message, MSG_CMSG_CLOEXEC) != 1) return false;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (!header || header->cmsg_type != SCM_RIGHTS ||
            header->cmsg_len != CMSG_LEN(2 * sizeof(int))) {
            return false;
        }
        std::memcpy(pair, CMSG_DATA(header), 2 * sizeof(int));
        return true;
    }

private:
    static void serve(int link) {
        char ask;
        while (::recv(link, &ask, 1, 0) == 1) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
            char byte = 0;
            iovec data{&byte, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(2 * sizeof(int));
            std::memcpy(CMSG_DATA(header), pair, sizeof(pair));
            bool sent = ::sendmsg(link, &message, 0) == 1;
            ::close(pair[0]);
            ::close(pair[1]);
            if (!sent) return;
        }
    }

    int link_ = -1;
};

PairMaker pairMaker;

// Descriptors of the kinds a sender could attach; live references keep their peer here.
UniqueFd makeDescriptor(uint8_t kind, std::vector<UniqueFd>& peers) {
    int pair[2];
    switch (kind % 4) {
        case 0:
        case 1:
            if (!pairMaker.make(pair)) break;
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
        require(model::isName(name.units()), "only valid names are registered");
        require(entry.object != nullptr, "every name has an object");
    }
}

void checkAdd(const std::map<String16, Snapshot>& before, const ServiceRegistry& registry,
              int32_t status, uid_t caller, const std::optional<std::u16string>& name) {
    if (!name || !model::isName(*name)) {
        require(status == INVALID_VALUE, "a registration without a valid name is refused");
    }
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
                 int32_t status, Parcel& reply, const std::optional<std::u16string>& name) {
    for (const auto& [registered, entry] : registry.entries()) {
        require(before.count(registered) == 1, "a lookup adds no name");
    }
    if (!name) {
        require(status == INVALID_VALUE && reply.dataSize() == 0 && reply.descriptorCount() == 0,
                "a lookup without a name is refused, and answers nothing");
        return;
    }
    require(status == STATUS_OK, "a lookup of a name always answers");
    require(reply.dataSize() == 8 && reply.descriptorCount() <= 1, "a lookup answers one object");
    const uint8_t* bytes = reply.data();
    require(bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0 && bytes[4] == 0 && bytes[5] == 0 &&
                bytes[6] == 0 && bytes[7] == 0,
            "the answer is kind and index 0");
    require(bytes[0] == 0 || bytes[0] == 1, "the answer is a reference or null");
    require((bytes[0] == 1) == (reply.descriptorCount() == 1),
            "a reference comes with a descriptor");
    require(bytes[0] == 0 || before.count(String16(*name)) == 1, "only a registered name is found");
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

// Every name described is registered, in ascending order, with its owner and the pid that
// registered it (every caller here is pid 1234).
void checkDescription(const ServiceRegistry& registry, int32_t status, Parcel& reply) {
    if (status != STATUS_OK) {
        require(status == INVALID_VALUE, "a bad description request is a bad value");
        return;
    }
    reply.setDataPosition(0);
    int32_t count = -1;
    require(reply.readInt32(&count) == STATUS_OK && count >= 0, "a page starts with its count");
    String16 last;
    for (int32_t i = 0; i < count; i++) {
        String16 name;
        int32_t words[6];
        require(reply.readString16(&name) == STATUS_OK, "a page holds its names");
        for (int32_t& word : words)
            require(reply.readInt32(&word) == STATUS_OK, "and their numbers");
        require(i == 0 || last < name, "names come in ascending order");
        auto it = registry.entries().find(name);
        require(it != registry.entries().end(), "only registered names are described");
        require(static_cast<uid_t>(words[0]) == it->second.owner && words[1] == 1234,
                "a name is described with its owner and the pid that registered it");
        last = std::move(name);
    }
    int32_t more = -1;
    require(reply.readInt32(&more) == STATUS_OK && (more == 0 || more == 1),
            "a page ends with more");
    require(reply.dataPosition() == reply.dataSize(), "nothing follows a page");
}

// A uid other than root is told of itself alone.
void checkUsage(uid_t caller, int32_t status, Parcel& reply) {
    if (status != STATUS_OK) {
        require(status == INVALID_VALUE, "a bad usage request is a bad value");
        return;
    }
    reply.setDataPosition(0);
    int32_t count = -1;
    require(reply.readInt32(&count) == STATUS_OK && count >= 0, "a page starts with its count");
    if (caller == 0 || count == 0) return;
    int32_t uid = -1;
    require(count == 1 && reply.readInt32(&uid) == STATUS_OK && static_cast<uid_t>(uid) == caller,
            "a uid but root is told of itself alone");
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
        std::optional<std::u16string> name = model::leadingString(bytes);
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
            checkAdd(before, service->registry(), status, caller, name);
        } else if (code == LOOKUP_SERVICE) {
            checkLookup(before, service->registry(), status, reply, name);
        } else if (code == ENUMERATE_SERVICES) {
            checkEnumeration(service->registry(), status, reply);
        } else if (code == DESCRIBE_SERVICES) {
            checkDescription(service->registry(), status, reply);
        } else if (code == REPORT_USAGE) {
            checkUsage(caller, status, reply);
        } else if (code == WATCH_SERVICES) {
            // Nothing can be kept here: every watch is answered at once.
            require(status == STATUS_OK || status == INVALID_VALUE, "a watch is answered at once");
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pairMaker.start();
    return 0;
}

void fuzzOneInput(InputReader& input) {
    runSteps(input);
}
