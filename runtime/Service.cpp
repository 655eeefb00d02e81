/*
 * Runs transactions against a service in this process, and lets a service keep a reply to answer
 * later. dispatchTransaction publishes the call in a thread-local while onTransact runs, so
 * keepReply, called inside it, can mark the call kept and take its reply target. The KeptReply
 * then delivers at most one answer, or SERVICE_FAILED if it is destroyed unanswered.
 * Service::sendTransaction gives the service a copy of the parcel with duplicated descriptors and,
 * for a kept call, waits on a future for the answer.
 */
#include <pontrel/Service.h>

#include <atomic>
#include <exception>
#include <future>

#include "CallContext.h"
#include "CallDeadline.h"
#include "Dispatch.h"
#include "ParcelDescriptors.h"
#include "String16.h"
#include "SystemCalls.h"
#include "TextOutput.h"

namespace pontrel {

namespace {

// The call being served on this thread, or null outside dispatch; keepReply reads it.
thread_local ServedCall* currentCall = nullptr;

// What went wrong, as far as the exception can say.
const char* whatOf(const std::exception_ptr& thrown) {
    // Rethrowing is the only way to reach the exception's type from an exception_ptr.
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "something that is no std::exception";
    }
}

// A caller in this process, waiting for a kept reply.
class LocalReplyTarget final : public ReplyTarget {
public:
    // Reached at most once per target: keepReply hands out one KeptReply per call, and that one
    // delivers once.
    int32_t deliver(int32_t status, Parcel reply) override {
        answer_.set_value({status, std::move(reply)});
        return STATUS_OK;
    }
    std::future<std::pair<int32_t, Parcel>> answer() { return answer_.get_future(); }

private:
    std::promise<std::pair<int32_t, Parcel>> answer_;
};

}  // namespace

int32_t dispatchTransaction(Service& service, uint32_t code, Parcel& data, Parcel* reply,
                            uint32_t flags, ServedCall* call) {
    // Saved and restored around onTransact, so a service that dispatches a nested call gets its
    // own call back afterwards.
    ServedCall* outer = std::exchange(currentCall, call);
    int32_t status;
    try {
        status = service.onTransact(code, data, reply, flags);
    } catch (...) {
        aerr << program_invocation_short_name << ": " << toUtf8(service.interfaceName()).c_str()
             << " threw in a transaction of code " << static_cast<unsigned>(code) << ": "
             << whatOf(std::current_exception()) << endl;
        // Any throw becomes SERVICE_FAILED with the partial reply dropped, so no half-written data
        // reaches the caller.
        reply->freeData();
        status = SERVICE_FAILED;
    }
    currentCall = outer;
    // The interface name is written only for an interface query the service did not handle and did
    // not keep.
    if (code != INTERFACE_QUERY_CODE || status != NO_SUCH_CODE || (call && call->kept)) {
        return status;
    }
    reply->freeData();
    return reply->writeString16(service.interfaceName());
}

struct KeptReply::State {
    std::shared_ptr<ReplyTarget> target;
    std::atomic<bool> answered{false};
};

KeptReply::KeptReply() : state_(nullptr) {}

KeptReply::KeptReply(KeptReply&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

KeptReply& KeptReply::operator=(KeptReply&& other) noexcept {
    if (this != &other) {
        // The old state moves into a temporary whose destructor answers it with SERVICE_FAILED if
        // it is still pending.
        KeptReply dropped(std::move(*this));
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

KeptReply::~KeptReply() {
    if (!state_) return;
    // Nobody waits for ever on a reply that its service let go.
    if (!state_->answered) (void)state_->target->deliver(SERVICE_FAILED, Parcel());
    delete state_;
}

int32_t KeptReply::answer(int32_t status, Parcel reply) {
    // The exchange lets only the first answer through; a later one, or one on an empty KeptReply,
    // is INVALID_VALUE.
    if (!state_ || state_->answered.exchange(true)) return INVALID_VALUE;
    return state_->target->deliver(status, std::move(reply));
}

bool KeptReply::pending() const {
    return state_ && !state_->answered;
}

KeptReply keepReply() {
    KeptReply kept;
    // Empty outside a dispatch, on a second keep within one call, or when the call has no reply
    // target.
    if (!currentCall || currentCall->kept || !currentCall->target) return kept;
    currentCall->kept = true;
    kept.state_ = new KeptReply::State();
    kept.state_->target = currentCall->target();
    return kept;
}

Service::Service(String16 interfaceName) : interfaceName_(std::move(interfaceName)) {}

Service::~Service() = default;

int32_t Service::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (reply) reply->freeData();
    if (int32_t status = ParcelDescriptors::checkSendable(data); status != STATUS_OK) return status;
    // On a copy, as another process would have it: descriptors of its own included.
    Parcel copy;
    copy.setData(data.data(), data.dataSize());
    for (const UniqueFd& fd : ParcelDescriptors::view(data)) {
        UniqueFd duplicate;
        if (int status = duplicateDescriptor(fd.get(), &duplicate); status != 0) return status;
        if (ParcelDescriptors::add(copy, std::move(duplicate)) < 0) return TOO_MANY_DESCRIPTORS;
    }
    Parcel scratch;
    // The service always gets a parcel to write into, even when the caller wants no reply.
    Parcel* answer = reply ? reply : &scratch;
    auto target = std::make_shared<LocalReplyTarget>();
    // The kept state takes its own shared pointer to the target, so the target outlives this frame
    // after a timeout.
    ServedCall call{[target] { return target; }};
    int32_t status = dispatchTransaction(*this, code, copy, answer, flags, &call);
    if (call.kept) {
        // Answered later, perhaps from another thread: waited for by the call's deadline.
        std::future<std::pair<int32_t, Parcel>> later = target->answer();
        Deadline deadline = callDeadline();
        // Without a deadline this waits for ever; after a timeout the kept reply can still answer,
        // into a future nobody reads.
        if (deadline && later.wait_until(*deadline) != std::future_status::ready) {
            return DEADLINE_PASSED;
        }
        std::pair<int32_t, Parcel> kept = later.get();
        status = kept.first;
        *answer = std::move(kept.second);
    }
    // A one-way call returns no reply, even one the service wrote.
    if (flags & FLAG_NO_REPLY && reply) reply->freeData();
    return status;
}

bool Service::readInterfaceToken(Parcel& data) const {
    String16 token;
    return data.readString16(&token) == STATUS_OK && token == interfaceName_;
}

}  // namespace pontrel
