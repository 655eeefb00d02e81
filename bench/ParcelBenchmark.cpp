// Parcel microbenchmarks: writing, reading and dumping the request of `pontrel call NAME 1
// i32 5 s16 hello`, and one page of an enumeration reply.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <vector>

#include "Parcel.h"
#include "TextOutput.h"
#include "UniqueFd.h"

using namespace pontrel;

namespace {

// Built once, at static initialisation, so no conversion to String16 falls inside a timed loop.
const String16 INTERFACE_NAME("bench.IEcho");
const String16 HELLO("hello");

// The status of each write is dropped. BM_ParcelReadCall reads the token, the int32 and the string
// back in this same order.
void writeCallRequest(Parcel& data) {
    (void)data.writeInterfaceToken(INTERFACE_NAME);
    (void)data.writeInt32(5);
    (void)data.writeString16(HELLO);
}

// A fresh Parcel on each iteration puts its allocation and growth inside the timing. DoNotOptimize
// on data() keeps the writes from being discarded.
void BM_ParcelWriteCall(benchmark::State& state) {
    for (auto _ : state) {
        Parcel data;
        writeCallRequest(data);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_ParcelWriteCall);

// Written once, outside the loop. Rewinding to position 0 before each pass reads the same bytes
// again, so only reading is timed.
void BM_ParcelReadCall(benchmark::State& state) {
    Parcel data;
    writeCallRequest(data);
    for (auto _ : state) {
        data.setDataPosition(0);
        String16 token = data.readString16();
        int32_t number = data.readInt32();
        String16 text = data.readString16();
        benchmark::DoNotOptimize(token);
        benchmark::DoNotOptimize(number);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ParcelReadCall);

// A page of enumeration with state.range(0) names like the ones the list benchmark registers.
void writeNamePage(Parcel& page, int64_t count) {
    (void)page.writeInt32(static_cast<int32_t>(count));
    // Names are formatted inside this function, for example i = 42 gives bench.s0042, followed by
    // a trailing int32 0.
    for (int64_t i = 0; i < count; i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "bench.s%04d", static_cast<int>(i));
        (void)page.writeString16(String16(name));
    }
    (void)page.writeInt32(0);
}

// The names are built before the loop, so the timing covers the count, the writes and the trailing
// int32, but not snprintf or the conversion to String16.
void BM_ParcelWriteNames(benchmark::State& state) {
    std::vector<String16> names;
    for (int64_t i = 0; i < state.range(0); i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "bench.s%04d", static_cast<int>(i));
        names.emplace_back(name);
    }
    for (auto _ : state) {
        Parcel page;
        (void)page.writeInt32(static_cast<int32_t>(names.size()));
        for (const String16& name : names) (void)page.writeString16(name);
        (void)page.writeInt32(0);
        benchmark::DoNotOptimize(page.data());
    }
}
// Arg(1000) makes state.range(0) equal to 1000 names per page.
BENCHMARK(BM_ParcelWriteNames)->Arg(1000);

void BM_ParcelReadNames(benchmark::State& state) {
    Parcel page;
    writeNamePage(page, state.range(0));
    for (auto _ : state) {
        page.setDataPosition(0);
        int32_t count = page.readInt32();
        // The loop follows the count it read back. The trailing int32 is never read.
        for (int32_t i = 0; i < count; i++) {
            String16 name = page.readString16();
            benchmark::DoNotOptimize(name);
        }
    }
}
BENCHMARK(BM_ParcelReadNames)->Arg(1000);

// Parcel::print of the call request, as `pontrel call` prints its reply, to /dev/null.
void BM_ParcelPrintCall(benchmark::State& state) {
    // /dev/null is opened once, outside the loop. The flush on each iteration makes every pass's
    // output reach the descriptor inside the timed region.
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    TextOutput out(null.get(), true);
    Parcel data;
    writeCallRequest(data);
    for (auto _ : state) {
        data.print(out, 0);
        out.flush();
    }
}
BENCHMARK(BM_ParcelPrintCall);

}  // namespace
