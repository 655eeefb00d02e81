#include "InterfaceName.h"

#include "Parcel.h"

String16 queryInterfaceName(sp<IBinder> service) {
    if (service == nullptr) return String16();
    Parcel data;
    Parcel reply;
    int32_t status = service->sendTransaction(INTERFACE_QUERY_CODE, data, &reply, 0);
    if (status != 0) return String16();
    return reply.readString16();
}

namespace {

void appendCodePoint(String8& out, uint32_t c) {
    char bytes[5] = {};
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | c >> 6);
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | c >> 12);
        bytes[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes[0] = static_cast<char>(0xF0 | c >> 18);
        bytes[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    }
    // A NUL-terminated text: the unit 0 appends nothing.
    out.append(bytes);
}

}  // namespace

String8 narrowString16(const String16& text) {
    String8 out;
    for (size_t i = 0; i < text.size();) {
        String16::CodePoint c = text.codePointAt(i);
        appendCodePoint(out, c.valid ? c.value : 0xFFFD);
        i += c.units;
    }
    return out;
}
