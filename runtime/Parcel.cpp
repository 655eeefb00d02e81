#include "Parcel.h"

#include <cstring>

#include "Errors.h"
#include "ObjectReference.h"
#include "ParcelDescriptors.h"

namespace {

constexpr int32_t OBJECT_NULL = 0;
constexpr int32_t OBJECT_REFERENCE = 1;

size_t padded(size_t length) {
    return (length + 3) & ~size_t{3};
}

}  // namespace

Parcel::Parcel() = default;

Parcel::~Parcel() {
    freeData();
}

Parcel::Parcel(Parcel&& other) noexcept
    : data_(std::move(other.data_)),
      position_(std::exchange(other.position_, 0)),
      descriptors_(std::move(other.descriptors_)) {
    other.data_.clear();
    other.descriptors_.clear();
}

Parcel& Parcel::operator=(Parcel&& other) noexcept {
    if (this != &other) {
        freeData();
        data_ = std::move(other.data_);
        position_ = std::exchange(other.position_, 0);
        descriptors_ = std::move(other.descriptors_);
        other.data_.clear();
        other.descriptors_.clear();
    }
    return *this;
}

void Parcel::setDataPosition(size_t position) {
    position_ = position <= data_.size() ? position : data_.size();
}

void Parcel::setData(const uint8_t* bytes, size_t length) {
    freeData();
    data_.assign(bytes, bytes + length);
}

void Parcel::freeData() {
    for (int fd : descriptors_) UniqueFd closing(fd);
    descriptors_.clear();
    data_.clear();
    position_ = 0;
}

void Parcel::appendPadded(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    data_.insert(data_.end(), p, p + length);
    data_.resize(data_.size() + padded(length) - length, 0);
}

int32_t Parcel::writeInt32(int32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    appendPadded(bytes, sizeof(bytes));
    return OK;
}

int32_t Parcel::writeString16(const String16& text) {
    if (text.size() > static_cast<size_t>(INT32_MAX / 2 - 1)) return TOO_LARGE;
    writeInt32(static_cast<int32_t>(text.size()));
    std::vector<uint8_t> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (size_t i = 0; i < text.size(); i++) {
        bytes.push_back(static_cast<uint8_t>(text[i]));
        bytes.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    appendPadded(bytes.data(), bytes.size());
    return OK;
}

int32_t Parcel::writeNullString16() {
    return writeInt32(-1);
}

int32_t Parcel::writeInterfaceToken(const String16& name) {
    return writeString16(name);
}

int32_t Parcel::writeStrongBinder(const sp<IBinder>& object) {
    if (!object) {
        writeInt32(OBJECT_NULL);
        return writeInt32(0);
    }
    UniqueFd reference;
    int32_t status = newObjectReference(object, &reference);
    if (status != OK) return status;
    int index = ParcelDescriptors::add(*this, std::move(reference));
    if (index < 0) return TOO_MANY_DESCRIPTORS;
    writeInt32(OBJECT_REFERENCE);
    return writeInt32(index);
}

bool Parcel::readBytes(void* out, size_t length) {
    if (length > data_.size() - position_) return false;
    std::memcpy(out, data_.data() + position_, length);
    position_ += padded(length) <= data_.size() - position_ ? padded(length) : length;
    return true;
}

int32_t Parcel::readInt32(int32_t* value) {
    uint8_t b[4];
    if (!readBytes(b, sizeof(b))) return NOT_ENOUGH_DATA;
    *value = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                  uint32_t{b[3]} << 24);
    return OK;
}

int32_t Parcel::readInt32() {
    int32_t value = 0;
    readInt32(&value);
    return value;
}

int32_t Parcel::readString16(String16* text) {
    size_t start = position_;
    int32_t length;
    if (readInt32(&length) != OK) return NOT_ENOUGH_DATA;
    if (length < 0) {
        position_ = start;
        return length == -1 ? BAD_VALUE : BAD_MESSAGE;
    }
    // The units and the terminator must fit in what is left.
    size_t bytes = (static_cast<size_t>(length) + 1) * 2;
    if (bytes > data_.size() - position_) {
        position_ = start;
        return BAD_MESSAGE;
    }
    const uint8_t* p = data_.data() + position_;
    if (p[bytes - 2] != 0 || p[bytes - 1] != 0) {
        position_ = start;
        return BAD_MESSAGE;
    }
    std::u16string units(static_cast<size_t>(length), u'\0');
    for (size_t i = 0; i < units.size(); i++) {
        units[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    }
    position_ += padded(bytes) <= data_.size() - position_ ? padded(bytes) : bytes;
    *text = String16(std::move(units));
    return OK;
}

String16 Parcel::readString16() {
    String16 text;
    readString16(&text);
    return text;
}

sp<IBinder> Parcel::readStrongBinder() {
    size_t start = position_;
    int32_t kind;
    int32_t index;
    if (readInt32(&kind) != OK || readInt32(&index) != OK) {
        position_ = start;
        return nullptr;
    }
    if (kind != OBJECT_REFERENCE) return nullptr;
    UniqueFd fd = ParcelDescriptors::take(*this, index);
    if (!fd) return nullptr;
    return objectFromReference(std::move(fd));
}

int ParcelDescriptors::add(Parcel& parcel, UniqueFd fd) {
    if (parcel.descriptors_.size() >= MAX_DESCRIPTORS) return -1;
    parcel.descriptors_.push_back(fd.release());
    return static_cast<int>(parcel.descriptors_.size() - 1);
}

UniqueFd ParcelDescriptors::take(Parcel& parcel, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= parcel.descriptors_.size()) return UniqueFd();
    return UniqueFd(std::exchange(parcel.descriptors_[static_cast<size_t>(index)], -1));
}

void ParcelDescriptors::adopt(Parcel& parcel, std::vector<uint8_t> data,
                              std::vector<UniqueFd> fds) {
    parcel.freeData();
    parcel.data_ = std::move(data);
    for (UniqueFd& fd : fds) parcel.descriptors_.push_back(fd.release());
}

void ParcelDescriptors::moveFrom(Parcel& parcel, Parcel& other) {
    if (&parcel == &other) return;
    parcel = std::move(other);
}
