/*
 * Tracks amounts charged to a uid's account in a shared UidAccounts. A Charge holds one resource
 * for one payer, and hands its amount back through release when it is reset or given back. Moving
 * a Charge transfers the amount and leaves the source at zero, so the amount is released only
 * once. MessageCharge pairs a byte charge and a reference charge for one payer and grows them
 * together.
 */
#include "Charge.h"

#include <utility>

namespace pontrel {

Charge::Charge(Charge&& other) noexcept
    : accounts_(std::move(other.accounts_)),
      payer_(other.payer_),
      resource_(other.resource_),
      amount_(std::exchange(other.amount_, 0)) {}

Charge& Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        reset();
        accounts_ = std::move(other.accounts_);
        payer_ = other.payer_;
        resource_ = other.resource_;
        amount_ = std::exchange(other.amount_, 0);
    }
    return *this;
}

std::optional<Charge> Charge::take(const std::shared_ptr<UidAccounts>& accounts, uid_t payer,
                                   Resource resource, size_t amount) {
    // When the account refuses, nothing is taken and no Charge is returned.
    if (!accounts->charge(payer, resource, amount)) return std::nullopt;
    Charge charge;
    charge.accounts_ = accounts;
    charge.payer_ = payer;
    charge.resource_ = resource;
    charge.amount_ = amount;
    return charge;
}

bool Charge::grow(size_t more) {
    if (!accounts_ || !accounts_->charge(payer_, resource_, more)) return false;
    amount_ += more;
    return true;
}

bool Charge::absorb(Charge&& other) {
    if (other.empty()) return true;
    if (empty()) {
        *this = std::move(other);
        return true;
    }
    // Amounts merge only within the same account, payer and resource; on a mismatch both charges
    // stay as they were.
    if (other.accounts_ != accounts_ || other.payer_ != payer_ || other.resource_ != resource_) {
        return false;
    }
    amount_ += std::exchange(other.amount_, 0);
    // The emptied source drops its account, so its own reset releases nothing.
    other.accounts_.reset();
    return true;
}

void Charge::giveBack(size_t less) {
    // Clamped to what is held: giving back 10 from an amount of 4 releases 4.
    if (less > amount_) less = amount_;
    if (!accounts_ || less == 0) return;
    accounts_->release(payer_, resource_, less);
    amount_ -= less;
}

void Charge::reset() {
    if (accounts_ && amount_ > 0) accounts_->release(payer_, resource_, amount_);
    accounts_.reset();
    amount_ = 0;
}

std::optional<MessageCharge> MessageCharge::take(const std::shared_ptr<UidAccounts>& accounts,
                                                 uid_t payer, size_t bytes, size_t references) {
    std::optional<Charge> byteCharge = Charge::take(accounts, payer, Resource::BYTES, bytes);
    if (!byteCharge) return std::nullopt;
    std::optional<Charge> referenceCharge =
        Charge::take(accounts, payer, Resource::REFERENCES, references);
    if (!referenceCharge) return std::nullopt;
    return MessageCharge{std::move(*byteCharge), std::move(*referenceCharge)};
}

bool MessageCharge::grow(size_t moreBytes, size_t moreReferences) {
    if (!bytes.grow(moreBytes)) return false;
    if (references.grow(moreReferences)) return true;
    // Undoes the byte growth, so a refused reference charge leaves both charges as they were.
    bytes.giveBack(moreBytes);
    return false;
}

bool MessageCharge::absorb(MessageCharge&& other) {
    if (!bytes.empty() && !other.bytes.empty() && other.payer() != payer()) return false;
    return bytes.absorb(std::move(other.bytes)) && references.absorb(std::move(other.references));
}

}  // namespace pontrel
