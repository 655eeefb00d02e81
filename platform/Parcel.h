// The marshalling buffer of one transaction or reply: little-endian data, every item padded
// to a multiple of 4 bytes, plus a table of object references carried as descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "IBinder.h"
#include "RefBase.h"
#include "String16.h"
#include "Visibility.h"

namespace pontrel {

class TextOutput;
class UniqueFd;

class PONTREL_API Parcel {
public:
    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;
    Parcel(Parcel&& other) noexcept;
    Parcel& operator=(Parcel&& other) noexcept;

    const uint8_t* data() const { return data_.data(); }
    size_t dataSize() const { return data_.size(); }
    size_t dataPosition() const { return position_; }
    void setDataPosition(size_t position);
    // Replaces the contents with a copy of the given bytes and no descriptors.
    void setData(const uint8_t* bytes, size_t length);
    // Empties the parcel and closes its descriptors.
    void freeData();

    [[nodiscard]] int32_t writeInt32(int32_t value);
    [[nodiscard]] int32_t writeString16(const String16& text);
    // A null string: the length -1 alone.
    [[nodiscard]] int32_t writeNullString16();
    [[nodiscard]] int32_t writeInterfaceToken(const String16& name);
    // Writes a new reference to the object, or a null reference.
    [[nodiscard]] int32_t writeStrongBinder(const sp<IBinder>& object);

    // Every read checks its bounds. A read that fails leaves the position where it was; the
    // forms that return a value then return 0, an empty string or null.
    [[nodiscard]] int32_t readInt32(int32_t* value);
    int32_t readInt32();
    [[nodiscard]] int32_t readString16(String16* text);
    String16 readString16();
    // Null both for a null reference, which is read past, and for a failed read.
    sp<IBinder> readStrongBinder();

    size_t descriptorCount() const;

    // Writes a hex and text dump of the data; flags are reserved and must be 0.
    void print(TextOutput& out, uint32_t flags) const;

private:
    friend class ParcelDescriptors;

    PONTREL_INSIDE bool readBytes(void* out, size_t length);
    PONTREL_INSIDE void appendPadded(const void* bytes, size_t length);
    PONTREL_INSIDE void appendWord(uint32_t value);
    [[nodiscard]] PONTREL_INSIDE int32_t writeObject(int32_t kind, int32_t index);

    std::vector<uint8_t> data_;
    size_t position_ = 0;
    // A descriptor that readStrongBinder took leaves an empty slot, so indexes stay put.
    std::vector<UniqueFd> descriptors_;
    // The uid for whom the references written here are made, who pays for what they make a
    // host hold: the caller, in a reply the host is answering; -1, this process. It stays
    // with the parcel when another's contents are moved in.
    int64_t referencesFor_ = -1;
};

}  // namespace pontrel
