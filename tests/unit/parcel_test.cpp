/*
 * Checks Parcel's wire layout and how it reads back. Items are little-endian 32-bit words, and a
 * UTF-16 string is a length word, its characters and a 16-bit terminator padded to four bytes. An
 * object reference is a kind word and an index word. Failed reads are expected to return an error
 * or an empty value and leave the position unchanged, and a parcel refuses references beyond
 * MAX_DESCRIPTORS.
 */
#include "Parcel.h"

#include <gtest/gtest.h>

#include "Errors.h"
#include "NamedService.h"
#include "Wire.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

// Covers the whole written data from the start, whatever the read position is.
std::string hexOf(const Parcel& p) {
    return toHex({p.data(), p.data() + p.dataSize()});
}

Parcel parcelOf(const std::vector<uint8_t>& bytes) {
    Parcel p;
    p.setData(bytes.data(), bytes.size());
    return p;
}

TEST(ParcelLayout, ItemsAreLittleEndianAndPaddedToFourBytes) {
    Parcel p;
    EXPECT_EQ(p.writeInt32(5), STATUS_OK);
    EXPECT_EQ(p.writeInt32(-2), STATUS_OK);
    EXPECT_EQ(p.writeString16(String16("hi")), STATUS_OK);
    EXPECT_EQ(p.writeNullString16(), STATUS_OK);
    EXPECT_EQ(p.writeString16(String16("")), STATUS_OK);
    EXPECT_EQ(p.writeString16(String16("abc")), STATUS_OK);
    // Traced: "hi" is length 2, then 68 00 69 00, then a zero terminator padded to a word. The
    // null string is the length -1 alone, and the empty string is length 0 plus a padded
    // terminator word. "abc" needs six bytes plus two for the terminator, already eight in all.
    EXPECT_EQ(hexOf(p),
              "05000000"
              "feffffff"
              "02000000"
              "68006900"
              "00000000"
              "ffffffff"
              "00000000"
              "00000000"
              "03000000"
              "61006200"
              "63000000");
}

TEST(ParcelLayout, TokenIsTheNameAndNullObjectIsKindAndIndexZero) {
    Parcel p;
    EXPECT_EQ(p.writeInterfaceToken(String16("IFoo")), STATUS_OK);
    EXPECT_EQ(p.writeStrongBinder(nullptr), STATUS_OK);
    // The token is only the name as a string16, and a null binder is two zero words with no
    // descriptor attached.
    EXPECT_EQ(hexOf(p), Wire().s16(u"IFoo").i32(0).i32(0).hex());
    EXPECT_EQ(p.descriptorCount(), 0u);
}

TEST(ParcelRead, ReadsBackWhatWasWritten) {
    Parcel p;
    EXPECT_EQ(p.writeInt32(-7), STATUS_OK);
    EXPECT_EQ(p.writeString16(String16("héllo")), STATUS_OK);
    EXPECT_EQ(p.writeInt32(9), STATUS_OK);
    p.setDataPosition(0);
    EXPECT_EQ(p.readInt32(), -7);
    EXPECT_EQ(p.readString16(), String16("héllo"));
    EXPECT_EQ(p.readInt32(), 9);
    EXPECT_EQ(p.dataPosition(), p.dataSize());
}

TEST(ParcelRead, EveryFailedReadReturnsEmptyAndKeepsThePosition) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // A null string is one; anything else that is no string is a bad message.
        int32_t status;
    };
    // For example, "terminator cut off" is length 1 and 'A' as 41 00, then the data ends where the
    // 16-bit terminator should be. "missing terminator" has a non-zero word after "hi".
    const Case cases[] = {
        {"empty", {}, END_OF_DATA},
        {"short length", {0x02, 0x00}, END_OF_DATA},
        {"null string", Wire().i32(-1).bytes(), INVALID_VALUE},
        {"negative length", Wire().i32(-2).bytes(), BAD_MESSAGE},
        {"length past the end", Wire().i32(0x7fff).bytes(), BAD_MESSAGE},
        {"huge length", Wire().i32(0x7fffffff).i32(0).bytes(), BAD_MESSAGE},
        {"missing terminator", Wire().i32(2).i32(0x00690068).i32(0x00000041).bytes(), BAD_MESSAGE},
        {"terminator cut off", {0x01, 0, 0, 0, 0x41, 0}, BAD_MESSAGE},
    };
    for (const Case& c : cases) {
        Parcel p = parcelOf(c.bytes);
        String16 text(u"unchanged", 9);
        EXPECT_EQ(p.readString16(&text), c.status) << c.what;
        EXPECT_EQ(p.dataPosition(), 0u) << c.what;
        // The value-returning form yields an empty string in every case, including the null
        // string, so only the status form tells them apart.
        EXPECT_EQ(p.readString16().size(), 0u) << c.what;
    }
    // Three bytes are one short of an int32, so value keeps 42 and the value-returning form gives
    // 0.
    Parcel shortInt = parcelOf({1, 2, 3});
    int32_t value = 42;
    EXPECT_EQ(shortInt.readInt32(&value), END_OF_DATA);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(shortInt.readInt32(), 0);
}

TEST(ParcelRead, StringWithoutPaddingAtTheEndStillReads) {
    // A peer may end its data right after the terminator.
    Parcel p = parcelOf({0x01, 0, 0, 0, 0x41, 0, 0, 0});
    EXPECT_EQ(p.readString16(), String16("A"));
    // The ninth byte after the terminator is less than a word, so the readInt32 after the string
    // fails and yields 0.
    Parcel odd = parcelOf({0x01, 0, 0, 0, 0x41, 0, 0, 0, 0x07});
    EXPECT_EQ(odd.readString16(), String16("A"));
    EXPECT_EQ(odd.readInt32(), 0);
}

TEST(ParcelRead, FailedObjectReadsKeepThePositionAndANullOneMovesOn) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each entry is a kind word and then an index word. None of these can name a descriptor this
    // raw parcel holds, and the last one lacks its index word.
    const Case failing[] = {
        {"a descriptor that never came", Wire().i32(1).i32(0).bytes()},
        {"a negative index", Wire().i32(1).i32(-5).bytes()},
        {"an unknown kind", Wire().i32(7).i32(0).bytes()},
        {"cut short", Wire().i32(1).bytes()},
    };
    for (const Case& c : failing) {
        Parcel p = parcelOf(c.bytes);
        EXPECT_EQ(p.readStrongBinder(), nullptr) << c.what;
        EXPECT_EQ(p.dataPosition(), 0u) << c.what;
    }
    // A null object reads as nullptr yet is consumed, so the following word 9 is read next.
    Parcel null = parcelOf(Wire().nullObject().i32(9).bytes());
    EXPECT_EQ(null.readStrongBinder(), nullptr);
    EXPECT_EQ(null.readInt32(), 9);
}

TEST(ParcelData, MoveLeavesTheSourceEmpty) {
    Parcel a;
    EXPECT_EQ(a.writeInt32(1), STATUS_OK);
    Parcel b(std::move(a));
    EXPECT_EQ(b.dataSize(), 4u);
    // A moved-from Parcel is expected to hold no data.
    EXPECT_EQ(a.dataSize(), 0u);  // NOLINT(bugprone-use-after-move)
    a = std::move(b);
    EXPECT_EQ(a.dataSize(), 4u);
}

TEST(ParcelRead, APositionPastTheEndIsTheEnd) {
    Parcel p = parcelOf(Wire().i32(5).bytes());
    // A position beyond the four bytes is clamped to the size, so the read fails with END_OF_DATA
    // and leaves value untouched.
    p.setDataPosition(100);
    EXPECT_EQ(p.dataPosition(), 4u);
    int32_t value = 42;
    EXPECT_EQ(p.readInt32(&value), END_OF_DATA);
    EXPECT_EQ(value, 42);
}

// As many references as one message carries, and not one more: the write that finds no room
// fails and leaves the parcel as it was.
TEST(ParcelWrite, AParcelHoldsTheReferencesOfOneMessage) {
    auto service = sp<NamedService>::make("test.IHeld");
    Parcel p;
    // One service is written MAX_DESCRIPTORS times, and descriptorCount reaching the limit shows
    // that each write adds a descriptor even for the same object.
    for (size_t i = 0; i < MAX_DESCRIPTORS; i++) ASSERT_EQ(p.writeStrongBinder(service), STATUS_OK);
    // Kept to show that the refused write appends no bytes.
    size_t size = p.dataSize();
    EXPECT_EQ(p.writeStrongBinder(service), TOO_MANY_DESCRIPTORS);
    EXPECT_EQ(p.descriptorCount(), MAX_DESCRIPTORS);
    EXPECT_EQ(p.dataSize(), size);
}

}  // namespace
