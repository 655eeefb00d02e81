// One round trip through the runtime inside one process: an ObjectHost serves an echo object
// in its own thread, and the main thread calls it through a RemoteObject on a reference made
// by ObjectHost::newReference. Every call crosses a real socket pair and both threads.
#include <benchmark/benchmark.h>
#include <pontrel/Service.h>

#include <thread>

#include "Errors.h"
#include "ObjectHost.h"
#include "ParcelDescriptors.h"
#include "RemoteObject.h"

using namespace pontrel;

namespace {

class EchoObject : public pontrel::Service {
public:
    EchoObject() : Service(String16("bench.IEcho")) {}

    int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code == INTERFACE_QUERY_CODE) return NO_SUCH_CODE;
        *reply = std::move(data);
        reply->setDataPosition(0);
        return STATUS_OK;
    }
};

// The host and its thread for the length of one benchmark.
class HostedEcho {
public:
    HostedEcho() {
        UniqueFd reference;
        if (host_.newReference(sp<EchoObject>::make(), &reference) == STATUS_OK) {
            remote_ = sp<RemoteObject>::make(std::move(reference));
        }
        loop_ = std::thread([this] { host_.run(); });
    }
    ~HostedEcho() {
        remote_.clear();
        host_.stop();
        loop_.join();
    }
    HostedEcho(const HostedEcho&) = delete;
    HostedEcho& operator=(const HostedEcho&) = delete;

    const sp<RemoteObject>& remote() const { return remote_; }

private:
    ObjectHost host_;
    sp<RemoteObject> remote_;
    std::thread loop_;
};

void roundTrips(benchmark::State& state, uint32_t code, const Parcel& data) {
    HostedEcho echo;
    if (!echo.remote()) {
        state.SkipWithError("no reference");
        return;
    }
    Parcel reply;
    for (auto _ : state) {
        if (echo.remote()->sendTransaction(code, data, &reply, 0) != STATUS_OK) {
            state.SkipWithError("transaction failed");
            break;
        }
    }
}

// The call of `pontrel call NAME 1 i32 5 s16 hello`, echoed back.
void BM_RoundTripCall(benchmark::State& state) {
    Parcel data;
    (void)data.writeInterfaceToken(String16("bench.IEcho"));
    (void)data.writeInt32(5);
    (void)data.writeString16(String16("hello"));
    roundTrips(state, 1, data);
}
BENCHMARK(BM_RoundTripCall)->UseRealTime();

// The interface query that `pontrel list` sends to every service.
void BM_RoundTripInterfaceQuery(benchmark::State& state) {
    Parcel empty;
    roundTrips(state, INTERFACE_QUERY_CODE, empty);
}
BENCHMARK(BM_RoundTripInterfaceQuery)->UseRealTime();

}  // namespace
