// The runtime's access to a parcel's descriptor table, which the public interface hides.
#pragma once

#include <vector>

#include "Parcel.h"
#include "UniqueFd.h"

class ParcelDescriptors {
public:
    // The most descriptors one message can carry (the kernel's limit per SCM_RIGHTS).
    static constexpr size_t MAX_DESCRIPTORS = 253;

    // Appends a descriptor and returns its index, or -1 when the table is full.
    static int add(Parcel& parcel, UniqueFd fd);
    // Takes the descriptor at index; invalid when out of range or already taken.
    static UniqueFd take(Parcel& parcel, int32_t index);
    // The raw descriptors in table order, for sending; -1 where one was taken.
    static const std::vector<int>& view(const Parcel& parcel) { return parcel.descriptors_; }
    // Replaces data and descriptors with what arrived in a message.
    static void adopt(Parcel& parcel, std::vector<uint8_t> data, std::vector<UniqueFd> fds);
    // Moves the other parcel's data and descriptors in, as a reply that echoes a request.
    static void moveFrom(Parcel& parcel, Parcel& other);
};
