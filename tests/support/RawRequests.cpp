/*
 * Test helpers that talk to svcmgr below the client library. The raw REGISTER_SERVICE helpers put
 * caller-built bytes straight into a Parcel and open a fresh connection for each call. The header
 * and packet builders produce framing bytes to write on a socket by hand. pairMadeBySvcmgr chains
 * a registration, a lookup and a receive, so it needs a running svcmgr at the given socket.
 */
#include "RawRequests.h"

#include <sys/socket.h>

#include "Errors.h"
#include "Framing.h"
#include "OutgoingMessage.h"
#include "Parcel.h"
#include "ParcelDescriptors.h"
#include "RemoteObject.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "Wire.h"
#include "WireLimits.h"

namespace pontrel {

// Takes the left side by value and appends to that copy, so expressions like name + REFERENCE_0
// leave both operands unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Eight bytes: 01 00 00 00 then 00 00 00 00, each written little-endian by Wire::i32.
const std::vector<uint8_t> REFERENCE_0 = Wire().i32(1).i32(0).bytes();

Unserved::Unserved() {
    int pair[2];
    // On failure both members stay invalid, and a test can see that from probe.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    probe.reset(pair[0]);
    sent.reset(pair[1]);
}

namespace {

sp<RemoteObject> connectionTo(const std::string& socket) {
    UniqueFd fd;
    if (connectToPath(socket, &fd) != 0) return nullptr;
    return sp<RemoteObject>::make(std::move(fd));
}

}  // namespace

int32_t rawAdd(const std::string& socket, const std::vector<uint8_t>& bytes, UniqueFd descriptor) {
    Parcel data;
    data.setData(bytes.data(), bytes.size());
    // The descriptor is attached before any connection is opened, so a rejected descriptor returns
    // TOO_MANY_DESCRIPTORS without contacting svcmgr.
    if (descriptor && ParcelDescriptors::add(data, std::move(descriptor)) < 0)
        return TOO_MANY_DESCRIPTORS;
    sp<RemoteObject> manager = connectionTo(socket);
    if (!manager) return PEER_GONE;
    Parcel reply;
    return manager->sendTransaction(REGISTER_SERVICE, data, &reply, 0);
}

int32_t rawAdd(const std::string& socket, const std::u16string& name, UniqueFd descriptor) {
    // The name's bytes come first, so the object reference that follows points at descriptor index
    // 0, the only one attached.
    return rawAdd(socket, Wire().s16(name).bytes() + REFERENCE_0, std::move(descriptor));
}

std::vector<uint8_t> headerBytes(MessageType type, uint32_t code, uint32_t dataSize,
                                 uint32_t descriptors) {
    MessageHeader header;
    header.type = type;
    header.code = code;
    header.dataSize = dataSize;
    header.descriptorCount = descriptors;
    std::vector<uint8_t> bytes(MessageHeader::SIZE);
    header.encode(bytes.data());
    return bytes;
}

std::vector<uint8_t> firstPacketOf(uint32_t dataSize, uint8_t fill) {
    std::vector<uint8_t> bytes = headerBytes(MessageType::TRANSACTION, LOOKUP_SERVICE, dataSize, 0);
    // dataSize is only what the header claims; the packet is filled to MAX_PACKET_SIZE whatever
    // that claim is.
    bytes.resize(MAX_PACKET_SIZE, fill);
    return bytes;
}

bool sendAttach(int connection, UniqueFd descriptor) {
    OutgoingMessage attach = OutgoingMessage::attach(std::move(descriptor));
    return sendMessage(connection, attach, false) == 0;
}

bool pairMadeBySvcmgr(const std::string& socket, const std::u16string& name,
                      PairMadeBySvcmgr* out) {
    UniqueFd ours;
    UniqueFd registered;
    if (makeSocketPair(&ours, &registered) != 0) return false;
    // The name must be registered before the lookup, since the lookup is what makes svcmgr send an
    // end over the registered object.
    if (rawAdd(socket, name, std::move(registered)) != STATUS_OK) return false;
    sp<RemoteObject> manager = connectionTo(socket);
    Parcel data;
    Parcel reply;
    if (!manager || data.writeString16(String16(name)) != STATUS_OK ||
        manager->sendTransaction(LOOKUP_SERVICE, data, &reply, 0) != STATUS_OK) {
        return false;
    }
    // The reply's descriptor 0 is svcmgr's end handed to the looking-up client.
    out->holding = ParcelDescriptors::take(reply, 0);
    ReceivedPacket packet;
    // svcmgr sends the other end of its new pair over the registered object, which arrives on the
    // end this process kept; exactly one descriptor is required. On any false return, out may
    // already hold some of its members.
    if (receivePacket(ours.get(), packetBuffer(), false, &packet) <= 0 ||
        packet.descriptors.size() != 1) {
        return false;
    }
    out->serving = std::move(packet.descriptors[0]);
    out->registered = std::move(ours);
    return out->holding.valid();
}

}  // namespace pontrel
