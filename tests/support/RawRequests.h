// Requests to the service manager and to hosts as a hostile client would make them: raw
// bytes, raw descriptors, and both ends of a socket pair that svcmgr itself made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Framing.h"
#include "UniqueFd.h"

namespace pontrel {

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

// An object reference written as kind 1 and descriptor index 0.
extern const std::vector<uint8_t> REFERENCE_0;

// An object reference that nobody serves: one end of a socket pair, whose other end (the
// probe) hangs up once every copy of the sent end is closed.
struct Unserved {
    Unserved();
    UniqueFd probe;
    UniqueFd sent;
};

// Sends REGISTER_SERVICE with the data as given, on a fresh connection to the service manager,
// with the descriptor (if any) as the message's only one.
int32_t rawAdd(const std::string& socket, const std::vector<uint8_t>& bytes, UniqueFd descriptor);
// REGISTER_SERVICE of the name with the descriptor as its object.
int32_t rawAdd(const std::string& socket, const std::u16string& name, UniqueFd descriptor);
// Sends an attach message with the descriptor on the connection; false when it did not go.
bool sendAttach(int connection, UniqueFd descriptor);

// A message header as the framing encodes it.
std::vector<uint8_t> headerBytes(MessageType type, uint32_t code, uint32_t dataSize,
                                 uint32_t descriptors);
// The first packet of a lookup announcing dataSize bytes: a full packet, as if more followed.
std::vector<uint8_t> firstPacketOf(uint32_t dataSize, uint8_t fill);

// Both ends of a pair svcmgr made for a lookup: the name is registered with an object whose
// other end is read here, so that the end svcmgr attaches for the lookup arrives here too.
struct PairMadeBySvcmgr {
    UniqueFd serving;  // what svcmgr sent to the "host", which is this process
    UniqueFd holding;  // what the lookup's reply held
    UniqueFd registered;
};
// False when any step failed.
bool pairMadeBySvcmgr(const std::string& socket, const std::u16string& name, PairMadeBySvcmgr* out);

}  // namespace pontrel
