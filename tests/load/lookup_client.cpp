// lookup_client LOOKUPS NAMES START: one client of the load tests. Looks up LOOKUPS names
// among svc0 ... svc<NAMES-1>, beginning at svc<START>, and asks each answer for its interface,
// which must be IThing<i> for svc<i>. Prints what it counted; exits 0 only when every lookup
// was answered with a live object of the right service.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Parcel.h"
#include "ServiceManagerInterface.h"

using namespace pontrel;

namespace {

std::string narrow(const String16& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lookup_client LOOKUPS NAMES START\n");
        return 2;
    }
    long lookups = std::atol(argv[1]);
    long names = std::atol(argv[2]);
    long start = std::atol(argv[3]);
    if (lookups < 0 || names <= 0) return 2;
    sp<ServiceManagerInterface> manager = defaultServiceManager();
    if (!manager) {
        std::fprintf(stderr, "lookup_client: no service manager\n");
        return 1;
    }
    long answered = 0;
    long wrong = 0;
    for (long k = 0; k < lookups; k++) {
        // A stride that is prime to any count of names visits them all.
        long i = (start + k * 7919) % names;
        std::string index = std::to_string(i);
        sp<IBinder> service = manager->lookupService(String16(("svc" + index).c_str()));
        if (!service) continue;
        answered++;
        Parcel data;
        Parcel reply;
        String16 interface;
        if (service->sendTransaction(INTERFACE_QUERY_CODE, data, &reply, 0) != 0 ||
            reply.readString16(&interface) != 0 || narrow(interface) != "IThing" + index) {
            wrong++;
        }
    }
    std::printf("lookups=%ld answered=%ld wrong=%ld\n", lookups, answered, wrong);
    return answered == lookups && wrong == 0 ? 0 : 1;
}
