// Intrusive reference counting: objects derive from RefBase and are held by sp<T>.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "Visibility.h"

namespace pontrel {

// The count starts at 0, so a fresh object belongs to nobody until the first sp takes it; an
// object made with sp::make ends up with exactly that one reference.
class PONTREL_API RefBase {
public:
    void incStrong() const;
    // Deletes the object when the last strong reference goes.
    void decStrong() const;
    int32_t strongCount() const;

protected:
    RefBase() = default;
    virtual ~RefBase();
    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

private:
    mutable std::atomic<int32_t> strong_{0};
};

template <typename T>
class sp {
public:
    sp() = default;
    sp(std::nullptr_t) {}
    // Taking a raw pointer always adds a reference, so a pointer already held by another sp, such
    // as one from get(), may be wrapped again without a double delete.
    sp(T* other) : ptr_(other) {
        if (ptr_) ptr_->incStrong();
    }
    sp(const sp& other) : sp(other.ptr_) {}
    sp(sp&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <typename U>
    sp(const sp<U>& other) : sp(other.get()) {}
    template <typename U>
    sp(sp<U>&& other) noexcept : ptr_(other.release()) {}
    ~sp() { clear(); }

    sp& operator=(const sp& other) {
        // Copy and swap: the copy adds its reference before the old one is dropped, so assigning
        // an sp to itself never deletes the object; the temporary drops the old reference when it
        // dies.
        sp(other).swap(*this);
        return *this;
    }
    sp& operator=(sp&& other) noexcept {
        sp(std::move(other)).swap(*this);
        return *this;
    }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    template <typename... Args>
    static sp make(Args&&... args) {
        return sp(new T(std::forward<Args>(args)...));
    }

    void clear() {
        // The pointer is cleared before decStrong runs, so the sp is already empty if that call
        // deletes the object.
        if (T* old = std::exchange(ptr_, nullptr)) old->decStrong();
    }
    void swap(sp& other) noexcept { std::swap(ptr_, other.ptr_); }
    // Gives up ownership without dropping the reference; for moves between sp types.
    T* release() { return std::exchange(ptr_, nullptr); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    template <typename U>
    bool operator==(const sp<U>& other) const {
        // Compares addresses only, never the objects' contents.
        return ptr_ == other.get();
    }
    bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }
    template <typename U>
    bool operator!=(const sp<U>& other) const {
        return ptr_ != other.get();
    }
    bool operator!=(std::nullptr_t) const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

}  // namespace pontrel
