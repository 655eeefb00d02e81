// The table of registered names: who may bind a name, and the names in order.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Charge.h"
#include "RemoteObject.h"
#include "String16.h"
#include "UidAccounts.h"

namespace pontrel {

class ServiceRegistry {
public:
    // Every name is charged to its owner there.
    explicit ServiceRegistry(std::shared_ptr<UidAccounts> accounts)
        : accounts_(std::move(accounts)) {}

    // Who registers a name: the owner's uid, and what an operator is told besides.
    struct Registrant {
        uid_t uid = 0;
        pid_t pid = 0;
        // The connection the request came on (CallContext's number for it).
        uint64_t connection = 0;
        std::chrono::system_clock::time_point since{};
    };

    struct Entry {
        sp<RemoteObject> object;
        uid_t owner = 0;
        // Of the registration that bound the object.
        pid_t pid = 0;
        uint64_t connection = 0;
        std::chrono::system_clock::time_point since{};
        // The name, its owner's for as long as it is bound.
        Charge charge;
    };

    // Told of every name bound (`registered`, also when it is bound again) and of every name
    // removed, with its entry as it was.
    using ChangeListener =
        std::function<void(bool registered, const String16& name, const Entry& entry)>;
    void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }

    // 1 to 1024 UTF-16 units, no unpaired surrogate, and nothing but what prints as itself:
    // no control, no separator but the plain space, no invisible format character and no
    // default-ignorable code point (letters of every script are in).
    static bool isValidName(const String16& name);

    // Binds the name. A taken name may be bound again by its owner's uid or by root; for
    // anyone else it stays as it is (NAME_TAKEN). A name the caller's account has no room for
    // is OVER_QUOTA. *replaced receives the object that was bound before.
    [[nodiscard]] int32_t add(const String16& name, sp<RemoteObject> object,
                              const Registrant& caller, sp<RemoteObject>* replaced);
    sp<RemoteObject> find(const String16& name) const;
    // The name as bound, with its entry; null when it is not bound. It stays where it is for
    // as long as the name is bound, whatever is bound to it meanwhile.
    using Binding = std::map<String16, Entry>::value_type;
    const Binding* binding(const String16& name) const;
    // Removes the name if it is still bound to that object.
    void remove(const String16& name, const RemoteObject* object);

    // Names after the cursor (all names when it is null), in ascending order, until their
    // units add up to about the budget. *more says whether names remain after the page.
    std::vector<String16> page(const String16* after, size_t budgetUnits, bool* more) const;
    // The same with their entries, each taking the units of its name and `unitsEach` more.
    using Position = std::map<String16, Entry>::const_iterator;
    std::vector<Position> entryPage(const String16* after, size_t budgetUnits, size_t unitsEach,
                                    bool* more) const;

    const std::map<String16, Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }

private:
    std::shared_ptr<UidAccounts> accounts_;
    std::map<String16, Entry> entries_;
    ChangeListener listener_;
};

}  // namespace pontrel
