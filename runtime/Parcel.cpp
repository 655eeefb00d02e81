/*
 * Implements the parcel's wire format: little-endian 32-bit words, each item padded to a multiple
 * of four bytes, plus a descriptor table that object entries point into by index. Writers append
 * to data_; readers advance position_, and a failed string or reference read puts the position
 * back. ParcelDescriptors reaches the private table to add, take, adopt or release descriptors and
 * whole message bodies.
 */
#include "Parcel.h"

#include <cstring>

#include "Errors.h"
#include "LittleEndian.h"
#include "ObjectReference.h"
#include "ParcelDescriptors.h"
#include "SystemCalls.h"

namespace pontrel {

namespace {

constexpr int32_t OBJECT_NULL = 0;
constexpr int32_t OBJECT_REFERENCE = 1;

size_t padded(size_t length) {
    // Rounds up to a multiple of four: 0 stays 0, 5 becomes 8, 8 stays 8.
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
      descriptors_(std::move(other.descriptors_)),
      referencesFor_(other.referencesFor_) {
    // Clearing leaves the source an empty parcel whatever the move left in it, so its destructor
    // finds nothing.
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
    // Clamped to the end: on a 12-byte parcel, 20 becomes 12, and every later read sees no bytes
    // left.
    position_ = position <= data_.size() ? position : data_.size();
}

void Parcel::setData(const uint8_t* bytes, size_t length) {
    freeData();
    data_.assign(bytes, bytes + length);
}

size_t Parcel::descriptorCount() const {
    return descriptors_.size();
}

void Parcel::freeData() {
    descriptors_.clear();
    data_.clear();
    position_ = 0;
}

void Parcel::appendPadded(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    data_.insert(data_.end(), p, p + length);
    // Zero-fills the tail: a 6-byte write adds 2 zero bytes, keeping every item word-aligned.
    data_.resize(data_.size() + padded(length) - length, 0);
}

void Parcel::appendWord(uint32_t value) {
    uint8_t bytes[4];
    storeWord(bytes, value);
    appendPadded(bytes, sizeof(bytes));
}

int32_t Parcel::writeInt32(int32_t value) {
    appendWord(static_cast<uint32_t>(value));
    return STATUS_OK;
}

int32_t Parcel::writeString16(const String16& text) {
    // Keeps the count within int32 and the byte total, (count + 1) * 2, below INT32_MAX.
    if (text.size() > static_cast<size_t>(INT32_MAX / 2 - 1)) return TOO_LARGE;
    appendWord(static_cast<uint32_t>(text.size()));
    std::vector<uint8_t> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (size_t i = 0; i < text.size(); i++) {
        // Each unit goes low byte first, then a two-byte zero terminator: "ab" becomes the word 2,
        // then 61 00 62 00 00 00, padded to 8 bytes.
        bytes.push_back(static_cast<uint8_t>(text[i]));
        bytes.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    appendPadded(bytes.data(), bytes.size());
    return STATUS_OK;
}

int32_t Parcel::writeNullString16() {
    // A length of -1 marks a null string; readString16 reports it as INVALID_VALUE.
    return writeInt32(-1);
}

int32_t Parcel::writeInterfaceToken(const String16& name) {
    return writeString16(name);
}

int32_t Parcel::writeStrongBinder(const sp<IBinder>& object) {
    if (!object) return writeObject(OBJECT_NULL, 0);
    // Checked before the reference is made, so a full table never creates a reference only to
    // close it.
    if (descriptors_.size() >= MAX_DESCRIPTORS) return TOO_MANY_DESCRIPTORS;
    UniqueFd reference;
    if (int32_t status =
            newObjectReference(object, ParcelDescriptors::referencesFor(*this), &reference);
        status != STATUS_OK) {
        return status;
    }
    return writeObject(OBJECT_REFERENCE, ParcelDescriptors::add(*this, std::move(reference)));
}

bool Parcel::readBytes(void* out, size_t length) {
    if (length > data_.size() - position_) return false;
    std::memcpy(out, data_.data() + position_, length);
    // Skips the padding when it is there; otherwise an unpadded tail at the very end is accepted,
    // so a 3-byte read with 3 bytes left ends exactly at the end.
    position_ += padded(length) <= data_.size() - position_ ? padded(length) : length;
    return true;
}

int32_t Parcel::readInt32(int32_t* value) {
    uint8_t b[4];
    if (!readBytes(b, sizeof(b))) return END_OF_DATA;
    *value = static_cast<int32_t>(loadWord(b));
    return STATUS_OK;
}

int32_t Parcel::readInt32() {
    int32_t value = 0;
    // Returns 0 on a failed read, the same as a stored zero; callers that must tell them apart use
    // the status form.
    return readInt32(&value) == STATUS_OK ? value : 0;
}

int32_t Parcel::readString16(String16* text) {
    size_t start = position_;
    int32_t length;
    if (readInt32(&length) != STATUS_OK) return END_OF_DATA;
    if (length < 0) {
        position_ = start;
        // -1 is the null string writeNullString16 writes; any other negative length is malformed.
        // Either way nothing is consumed.
        return length == -1 ? INVALID_VALUE : BAD_MESSAGE;
    }
    // The units and the terminator must fit in what is left.
    size_t bytes = (static_cast<size_t>(length) + 1) * 2;
    // Length 3 needs 8 bytes; length 2 needs 6, which padding rounds to 8.
    if (bytes > data_.size() - position_) {
        position_ = start;
        return BAD_MESSAGE;
    }
    const uint8_t* p = data_.data() + position_;
    // The terminator must sit exactly after the declared units, so a length that disagrees with
    // the string is rejected.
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
    return STATUS_OK;
}

String16 Parcel::readString16() {
    String16 text;
    return readString16(&text) == STATUS_OK ? text : String16();
}

sp<IBinder> Parcel::readStrongBinder() {
    UniqueFd fd;
    if (ParcelDescriptors::readReference(*this, &fd) != STATUS_OK || !fd) return nullptr;
    return objectFromReference(std::move(fd));
}

int32_t ParcelDescriptors::readReference(Parcel& parcel, UniqueFd* out) {
    size_t start = parcel.position_;
    int32_t kind;
    int32_t index;
    // Both words are read even for a null entry, whose index is written as 0 and ignored.
    if (parcel.readInt32(&kind) == STATUS_OK && parcel.readInt32(&index) == STATUS_OK) {
        if (kind == OBJECT_NULL) {
            out->reset();
            return STATUS_OK;
        }
        if (kind == OBJECT_REFERENCE) {
            // take() fails for an index out of range or already taken, which falls through to
            // INVALID_VALUE with the position restored.
            if (UniqueFd fd = take(parcel, index)) {
                *out = std::move(fd);
                return STATUS_OK;
            }
        }
    }
    parcel.position_ = start;
    return INVALID_VALUE;
}

int32_t Parcel::writeObject(int32_t kind, int32_t index) {
    appendWord(static_cast<uint32_t>(kind));
    appendWord(static_cast<uint32_t>(index));
    return STATUS_OK;
}

uid_t ParcelDescriptors::referencesFor(const Parcel& parcel) {
    // A negative stored value means none was set, and references are charged to this process's own
    // uid.
    return parcel.referencesFor_ >= 0 ? static_cast<uid_t>(parcel.referencesFor_) : processUid();
}

int ParcelDescriptors::add(Parcel& parcel, UniqueFd fd) {
    if (parcel.descriptors_.size() >= MAX_DESCRIPTORS) return -1;
    parcel.descriptors_.push_back(std::move(fd));
    return static_cast<int>(parcel.descriptors_.size() - 1);
}

int32_t ParcelDescriptors::writeReference(Parcel& parcel, UniqueFd fd) {
    if (!fd) return INVALID_VALUE;
    int index = add(parcel, std::move(fd));
    if (index < 0) return TOO_MANY_DESCRIPTORS;
    return parcel.writeObject(OBJECT_REFERENCE, index);
}

UniqueFd ParcelDescriptors::take(Parcel& parcel, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= parcel.descriptors_.size()) return UniqueFd();
    // The slot keeps an empty descriptor, so other indices stay stable, a second take gets
    // nothing, and checkSendable then reports INVALID_VALUE.
    return std::move(parcel.descriptors_[static_cast<size_t>(index)]);
}

int32_t ParcelDescriptors::checkSendable(const Parcel& parcel) {
    if (parcel.data_.size() > MAX_DATA_SIZE) return TOO_LARGE;
    for (const UniqueFd& fd : parcel.descriptors_) {
        if (!fd) return INVALID_VALUE;
    }
    return STATUS_OK;
}

void ParcelDescriptors::adopt(Parcel& parcel, std::vector<uint8_t> data,
                              std::vector<UniqueFd> fds) {
    // freeData also resets the position to 0, so reading starts at the first word.
    parcel.freeData();
    parcel.data_ = std::move(data);
    parcel.descriptors_ = std::move(fds);
}

void ParcelDescriptors::release(Parcel& parcel, std::vector<uint8_t>* data,
                                std::vector<UniqueFd>* fds) {
    *data = std::exchange(parcel.data_, {});
    *fds = std::exchange(parcel.descriptors_, {});
    parcel.position_ = 0;
}

}  // namespace pontrel
