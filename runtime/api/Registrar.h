// Keeps a host's services registered while the service manager comes and goes, and while
// others hold their names for a time.
#pragma once

#include <pontrel/ServiceHost.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RemoteObject.h"
#include "UniqueFd.h"

namespace pontrel {

class Registrar {
public:
    Registrar() = default;
    ~Registrar() { stopWatching(); }
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    // STATUS_OK, or why no service manager answers (NO_SERVICE_MANAGER, ACCESS_DENIED,
    // DEADLINE_PASSED, or a failure of the system).
    [[nodiscard]] int32_t connect();
    // Keeps the service for every registration to come, and registers it now over the
    // connection made by connect(): the service manager's answer, or PEER_GONE without one.
    [[nodiscard]] int32_t add(const String16& name, const sp<pontrel::Service>& service);
    void setListener(pontrel::ServiceHost::RegistrationListener listener) {
        listener_ = std::move(listener);
    }

    // From now on a thread of its own keeps every service registered: when the service manager
    // hangs up (or was never there) it reconnects every 100 ms and registers them all again;
    // when one registration ends while the service manager stays, or a name was refused
    // (taken by another uid, say), it asks for that name again once nobody holds it, looking
    // at first after a second, then less and less often.
    [[nodiscard]] int32_t startWatching();
    // Ends that thread, once a registration it is making is done.
    void stopWatching();

private:
    // A host may register thousands of services: each costs what it must keep and no more.
    struct Entry {
        Entry(const String16& name, const sp<pontrel::Service>& service);
        String16 name() const { return String16(nameUnits.get(), nameLength); }

        // Only the units: a String16 would keep room for a short name beside them.
        std::unique_ptr<char16_t[]> nameUnits;
        sp<pontrel::Service> service;
        uint32_t nameLength;
        // Guarded by the shared lock. Each registration has a number of its own, so that the end of
        // an earlier one is not taken for the end of the one in force; a number comes round again
        // only after 2^32 more registrations of the name.
        uint32_t generation = 0;
        uint32_t endedGeneration = 0;
        // The status last told to the listener, once there is one.
        int32_t reported = 0;
        bool told = false;
        bool registered = false;
    };
    // What the loop reaches when a registration ends, which may be after this has gone.
    struct Shared {
        std::mutex lock;
        // Wakes the thread.
        UniqueFd ended;
        // Grown under the lock, and only by add(), which never runs beside the thread: the loop
        // finds an entry by the index in the end token of its registration.
        std::vector<Entry> entries;
    };
    enum class Wake { STOP, MANAGER_GONE, REGISTRATION_ENDED, TIMEOUT };

    [[nodiscard]] int32_t registerEntry(size_t index);
    // Asked again only while nobody holds the name, so that a host of the same uid that took
    // it over (which svcmgr allows) keeps it: NAME_TAKEN while someone does.
    [[nodiscard]] int32_t registerIfFree(size_t index);
    // Runs in the loop when the connection of a registration ends.
    static void registrationEnded(Shared& shared, uint64_t endToken);
    // Registers whatever is not registered and may be; true when some of it was refused.
    bool registerPending();
    void watch();
    Wake waitFor(std::chrono::milliseconds timeout);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    pontrel::ServiceHost::RegistrationListener listener_;
    // Idle between registrations: its hang-up tells that the service manager has gone.
    sp<RemoteObject> manager_;
    // A socket pair: stopWatching() closes the first end, and the thread sees the second
    // hang up in whatever it waits for.
    UniqueFd stopSender_;
    UniqueFd stopReceiver_;
    std::thread thread_;
};

}  // namespace pontrel
