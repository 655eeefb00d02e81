/*
 * Asks an object for its interface name with one INTERFACE_QUERY_CODE transaction on an empty
 * parcel, and turns UTF-16 names into a printable UTF-8 String8 with NUL units dropped.
 */
#include "InterfaceName.h"

#include <algorithm>

#include "Parcel.h"

String16 queryInterfaceName(sp<IBinder> service) {
    if (service == nullptr) return String16();
    Parcel data;
    Parcel reply;
    int32_t status = service->sendTransaction(INTERFACE_QUERY_CODE, data, &reply, 0);
    // A failed query gives the same empty name as a null reference, so callers cannot tell the two
    // apart.
    if (status != 0) return String16();
    return reply.readString16();
}

String8 narrowString16(const String16& text) {
    std::string utf8 = pontrel::toUtf8(text);
    // A NUL-terminated text: the unit 0 appends nothing.
    utf8.erase(std::remove(utf8.begin(), utf8.end(), '\0'), utf8.end());
    String8 out;
    out.append(utf8.data(), utf8.size());
    return out;
}
