// The runtime's access to a parcel's descriptor table, which the public interface hides.
#pragma once

#include <sys/types.h>

#include <span>
#include <vector>

#include "Parcel.h"
#include "UniqueFd.h"

namespace pontrel {

class ParcelDescriptors {
public:
    // Appends a descriptor and returns its index, or -1 when the table is full (and closes
    // the descriptor).
    [[nodiscard]] static int add(Parcel& parcel, UniqueFd fd);
    // Reads the next object as the descriptor itself, as readStrongBinder does before it makes
    // a reference of it: STATUS_OK with no descriptor for a null one; INVALID_VALUE, the position
    // kept, when there is none to read.
    [[nodiscard]] static int32_t readReference(Parcel& parcel, UniqueFd* out);
    // Writes a reference that is the descriptor itself, as writeStrongBinder writes a new one.
    [[nodiscard]] static int32_t writeReference(Parcel& parcel, UniqueFd fd);
    // Takes the descriptor at index; invalid when out of range or already taken.
    static UniqueFd take(Parcel& parcel, int32_t index);
    // The table in order, for sending.
    static std::span<const UniqueFd> view(const Parcel& parcel) { return parcel.descriptors_; }
    // STATUS_OK when the parcel can be sent: TOO_LARGE past MAX_DATA_SIZE, INVALID_VALUE when
    // readStrongBinder took a descriptor out of its table.
    [[nodiscard]] static int32_t checkSendable(const Parcel& parcel);
    // Replaces data and descriptors with what arrived in a message.
    static void adopt(Parcel& parcel, std::vector<uint8_t> data, std::vector<UniqueFd> fds);
    // Whom the references written into the parcel are made for.
    static void setReferencesFor(Parcel& parcel, uid_t uid) { parcel.referencesFor_ = uid; }
    static uid_t referencesFor(const Parcel& parcel);
    // Empties the parcel into its data and its descriptors, for a message that keeps them.
    static void release(Parcel& parcel, std::vector<uint8_t>* data, std::vector<UniqueFd>* fds);
};

}  // namespace pontrel
