#include "ServiceRegistry.h"

#include "Errors.h"
#include "ServiceManagerProtocol.h"

namespace pontrel {

namespace {

struct Range {
    uint32_t first;
    uint32_t last;
};

// What a name may not hold, for it would reach a reader's terminal as something other than
// letters, or as nothing at all: controls (C0, DEL, C1), the line and paragraph separators,
// the blank separators but the plain space, the invisible format characters (bidirectional
// overrides and isolates among them), and whatever else Unicode says is ignorable by default
// (joiners, variation selectors, fillers, tags). Ranges may overlap.
constexpr Range HIDDEN[] = {
    // Controls.
    {0x0000, 0x001F},
    {0x007F, 0x009F},
    // Blank separators (Zs) other than U+0020, and the line and paragraph separators.
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
    // Format characters (Cf).
    {0x00AD, 0x00AD},
    {0x0600, 0x0605},
    {0x061C, 0x061C},
    {0x06DD, 0x06DD},
    {0x070F, 0x070F},
    {0x0890, 0x0891},
    {0x08E2, 0x08E2},
    {0x180E, 0x180E},
    {0x200B, 0x200F},
    {0x202A, 0x202E},
    {0x2060, 0x2064},
    {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD},
    {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
    // The other default-ignorable code points (Default_Ignorable_Code_Point).
    {0x034F, 0x034F},
    {0x115F, 0x1160},
    {0x17B4, 0x17B5},
    {0x180B, 0x180F},
    {0x2065, 0x2065},
    {0x3164, 0x3164},
    {0xFE00, 0xFE0F},
    {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFF8},
    {0xE0000, 0xE0FFF},
};

bool isHidden(uint32_t c) {
    for (const Range& range : HIDDEN) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

}  // namespace

bool ServiceRegistry::isValidName(const String16& name) {
    if (name.empty() || name.size() > MAX_SERVICE_NAME_UNITS) return false;
    for (size_t i = 0; i < name.size();) {
        String16::CodePoint c = name.codePointAt(i);
        if (!c.valid || isHidden(c.value)) return false;
        i += c.units;
    }
    return true;
}

int32_t ServiceRegistry::add(const String16& name, sp<RemoteObject> object,
                             const Registrant& caller, sp<RemoteObject>* replaced) {
    if (!isValidName(name) || !object) return INVALID_VALUE;
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        std::optional<Charge> charge = Charge::take(accounts_, caller.uid, Resource::NAMES);
        if (!charge) return OVER_QUOTA;
        it = entries_
                 .emplace(name, Entry{std::move(object), caller.uid, caller.pid, caller.connection,
                                      caller.since, std::move(*charge)})
                 .first;
    } else {
        Entry& entry = it->second;
        if (caller.uid != entry.owner && !UidAccounts::isRoot(caller.uid)) return NAME_TAKEN;
        // Root taking over a name makes root its owner, and pays for it.
        if (caller.uid != entry.owner) {
            std::optional<Charge> charge = Charge::take(accounts_, caller.uid, Resource::NAMES);
            if (!charge) return OVER_QUOTA;
            entry.charge = std::move(*charge);
            entry.owner = caller.uid;
        }
        if (replaced) *replaced = std::move(entry.object);
        entry.object = std::move(object);
        entry.pid = caller.pid;
        entry.connection = caller.connection;
        entry.since = caller.since;
    }
    if (listener_) listener_(true, name, it->second);
    return STATUS_OK;
}

sp<RemoteObject> ServiceRegistry::find(const String16& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.object;
}

const ServiceRegistry::Binding* ServiceRegistry::binding(const String16& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &*it;
}

void ServiceRegistry::remove(const String16& name, const RemoteObject* object) {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.object.get() != object) return;
    if (listener_) listener_(false, name, it->second);
    entries_.erase(it);
}

std::vector<String16> ServiceRegistry::page(const String16* after, size_t budgetUnits,
                                            bool* more) const {
    // On the wire a name also takes its length word, its terminator and padding: less than 8
    // units, so that the budget bounds the reply from above.
    std::vector<String16> names;
    for (Position position : entryPage(after, budgetUnits, 8, more))
        names.push_back(position->first);
    return names;
}

std::vector<ServiceRegistry::Position> ServiceRegistry::entryPage(const String16* after,
                                                                  size_t budgetUnits,
                                                                  size_t unitsEach,
                                                                  bool* more) const {
    std::vector<Position> page;
    auto it = after ? entries_.upper_bound(*after) : entries_.begin();
    size_t used = 0;
    for (; it != entries_.end(); ++it) {
        // Every page holds at least one name, so that paging always advances.
        if (!page.empty() && used + it->first.size() > budgetUnits) break;
        used += it->first.size() + unitsEach;
        page.push_back(it);
    }
    *more = it != entries_.end();
    return page;
}

}  // namespace pontrel
