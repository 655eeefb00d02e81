// What one message may carry. The framing checks every message against these; a parcel
// refuses more descriptors as they are written, and a transaction more data before anything
// is sent.
#pragma once

#include <cstddef>

namespace pontrel {

// The data of one transaction or reply.
constexpr size_t MAX_DATA_SIZE = 1 << 20;
// Descriptors in one message: what the kernel passes in one SCM_RIGHTS control message.
constexpr size_t MAX_DESCRIPTORS = 253;
// One packet, header included; a longer message goes on in further packets.
constexpr size_t MAX_PACKET_SIZE = 64 * 1024;

}  // namespace pontrel
