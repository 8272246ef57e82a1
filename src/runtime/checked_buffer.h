#pragma once

// An owning array made through the checked allocator: running out of memory reports the
// engine's message and raises its abort exactly as a raw checked allocation does, and whatever
// the buffer holds is freed when it goes out of scope, so a later allocation that throws leaks
// nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "runtime/abort.h"

template <class T>
class checked_buffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the buffer is raw malloc memory: no constructors or destructors run");

public:
    checked_buffer() = default;
    // Takes ownership of memory from the checked allocator (or malloc).
    explicit checked_buffer(T *owned) : p_(owned) {}

    // count elements, zero-filled; empty for a count of zero.
    static checked_buffer zeroed(size_t count)
    {
        return checked_buffer(static_cast<T *>(zalloc_or_abort(count, sizeof(T))));
    }
    // count elements left as they come; empty for a count of zero. A size past the address
    // range is out of memory, not a wrapped small request.
    static checked_buffer uninitialized(size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            raise_out_of_memory(SIZE_MAX);
        return checked_buffer(static_cast<T *>(alloc_or_abort(count * sizeof(T))));
    }

    checked_buffer(checked_buffer &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    checked_buffer &operator=(checked_buffer &&o) noexcept
    {
        if (this != &o) {
            std::free(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    checked_buffer(const checked_buffer &) = delete;
    checked_buffer &operator=(const checked_buffer &) = delete;
    ~checked_buffer() { std::free(p_); }

    T *get() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the memory to an owner that frees it with std::free.
    [[nodiscard]] T *release() { return std::exchange(p_, nullptr); }
    void reset()
    {
        std::free(p_);
        p_ = nullptr;
    }

private:
    T *p_ = nullptr;
};
