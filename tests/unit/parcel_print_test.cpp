/*
 * Checks the text that Parcel::print writes by capturing it through a real TextOutput on a
 * temporary file and comparing the whole dump. Each row shows an offset, then up to four 32-bit
 * words in hex, then a quoted column with one character per byte, where non-printable bytes appear
 * as dots.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "Errors.h"
#include "Parcel.h"
#include "TextOutput.h"

using namespace pontrel;

namespace {

// Prints through a real TextOutput on a temporary file and returns what it wrote.
std::string dump(const Parcel& parcel) {
    char path[] = "/tmp/pontrel-dump-XXXXXX";
    int fd = ::mkstemp(path);
    {
        // The TextOutput lives only in this scope, so it is gone before the file is rewound and
        // read back from its start.
        TextOutput out(fd, true);
        parcel.print(out, 0);
    }
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    ::unlink(path);
    return text;
}

Parcel bytes(std::initializer_list<uint8_t> list) {
    std::vector<uint8_t> v(list);
    Parcel p;
    p.setData(v.data(), v.size());
    return p;
}

TEST(ParcelPrint, EmptyAndOneWord) {
    EXPECT_EQ(dump(Parcel()), "Parcel()");
    Parcel five;
    EXPECT_EQ(five.writeInt32(5), STATUS_OK);
    // The bytes 05 00 00 00 print as the word 00000005, while the text column shows the same four
    // bytes as dots.
    EXPECT_EQ(dump(five), "Parcel(\n  0x00000000: 00000005                            '....'\n)");
}

TEST(ParcelPrint, RowsOfSixteenBytesWithTextColumn) {
    Parcel p;
    EXPECT_EQ(p.writeString16(String16("hello")), STATUS_OK);
    EXPECT_EQ(p.writeInt32(-1), STATUS_OK);
    EXPECT_EQ(p.writeInt32(0x7e207e20), STATUS_OK);
    EXPECT_EQ(dump(p),
              "Parcel(\n"
              "  0x00000000: 00000005 00650068 006c006c 0000006f '....h.e.l.l.o...'\n"
              "  0x00000010: ffffffff 7e207e20                   '.... ~ ~'\n"
              ")");
}

TEST(ParcelPrint, ShortFinalWordShowsOnlyItsBytes) {
    // The first four bytes 41 42 43 44 print as the word 44434241, and the last two print as 7f01
    // without padding, so the text column holds six characters.
    EXPECT_EQ(dump(bytes({0x41, 0x42, 0x43, 0x44, 0x01, 0x7f})),
              "Parcel(\n  0x00000000: 44434241 7f01                       'ABCD..'\n)");
}

}  // namespace
