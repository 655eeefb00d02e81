// What a peer makes a host hold, charged to the uid that pays for it from the moment it is
// taken until it goes: a move-only value that gives its amount back when it is destroyed. It
// travels with what it pays for (a message coming in, a call waiting for a thread, a kept
// reply, a reply on its way out, a waiting attach, a connection, a name), so that whatever
// path that thing takes, it is paid for until the end and never twice.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "UidAccounts.h"

namespace pontrel {

class Charge {
public:
    Charge() = default;
    ~Charge() { reset(); }
    Charge(Charge&& other) noexcept;
    Charge& operator=(Charge&& other) noexcept;
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    // The amount of the resource, charged to the payer: nothing when the payer may not hold
    // it (its quota, its share and its minimum, or the capacity).
    [[nodiscard]] static std::optional<Charge> take(const std::shared_ptr<UidAccounts>& accounts,
                                                    uid_t payer, Resource resource,
                                                    size_t amount = 1);
    // More of the same for the same payer: false, and nothing more taken, when it may not.
    // A charge that holds nothing yet has no payer to grow for.
    [[nodiscard]] bool grow(size_t more);
    // Takes over what another charge of the same payer and resource holds, which is empty
    // afterwards; false, and nothing moved, for another payer or resource.
    bool absorb(Charge&& other);
    // Gives part of it back now, or all of it.
    void giveBack(size_t less);
    void reset();

    bool empty() const { return !accounts_; }
    uid_t payer() const { return payer_; }
    Resource resource() const { return resource_; }
    size_t amount() const { return amount_; }

private:
    std::shared_ptr<UidAccounts> accounts_;
    uid_t payer_ = 0;
    Resource resource_ = Resource::BYTES;
    size_t amount_ = 0;
};

// The bytes and the descriptors of one message, charged together to whoever sent it (or, for
// a reply, to whoever it goes to).
struct MessageCharge {
    Charge bytes;
    Charge references;

    [[nodiscard]] static std::optional<MessageCharge> take(
        const std::shared_ptr<UidAccounts>& accounts, uid_t payer, size_t bytes, size_t references);
    // Both or neither.
    [[nodiscard]] bool grow(size_t moreBytes, size_t moreReferences);
    // Both, from a charge of the same payer; false, and nothing moved, for another.
    bool absorb(MessageCharge&& other);
    uid_t payer() const { return bytes.payer(); }
};

}  // namespace pontrel
