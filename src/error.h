#pragma once
// Errors are values: an Error carries the exact message the user sees, an optional wrapped
// cause (so "context: cause" keeps the cause matchable) and the Windows error code that caused
// it, if any. Result<T> holds a value or an Error.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace trv {

class [[nodiscard]] Error {
public:
    explicit Error(std::string message, uint32_t systemCode = 0)
        : message_(std::move(message)), systemCode_(systemCode) {}

    /// An error whose text is `message` and which keeps `cause` reachable for matching.
    static Error withCause(std::string message, Error cause) {
        Error e(std::move(message), cause.systemCode_);
        e.cause_ = std::make_shared<const Error>(std::move(cause));
        return e;
    }

    /// An error recognised by identity (`is`), not by its text: copies and wrapped copies of it
    /// are it; another error with the same text is not.
    static Error sentinel(std::string message) {
        Error e(std::move(message));
        e.identity_ = std::make_shared<const int>(0);
        return e;
    }

    const std::string& message() const { return message_; }
    /// The Windows error code behind this error or its nearest wrapped cause; 0 when none.
    uint32_t systemCode() const { return systemCode_; }
    const Error* cause() const { return cause_.get(); }

    /// True when this error or any error it wraps has the same message and code as `target`.
    bool matches(const Error& target) const {
        for (const Error* e = this; e != nullptr; e = e->cause()) {
            if (e->message_ == target.message_ && e->systemCode_ == target.systemCode_) {
                return true;
            }
        }
        return false;
    }

    /// True when `target` is a sentinel and this error, or an error it wraps, is a copy of it.
    bool is(const Error& target) const {
        if (target.identity_ == nullptr) return false;
        for (const Error* e = this; e != nullptr; e = e->cause()) {
            if (e->identity_ == target.identity_) return true;
        }
        return false;
    }

private:
    std::string message_;
    uint32_t systemCode_ = 0;
    std::shared_ptr<const Error> cause_;
    std::shared_ptr<const int> identity_;  // set only on sentinels
};

/// "context: cause", keeping `cause` matchable.
inline Error wrapError(std::string_view context, Error cause) {
    std::string text(context);
    text += ": ";
    text += cause.message();
    return Error::withCause(std::move(text), std::move(cause));
}

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

/// Success or an Error, for operations that give nothing back.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::make_shared<const Error>(std::move(error))) {}

    bool ok() const { return error_ == nullptr; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::shared_ptr<const Error> error_;
};

using Status = Result<void>;

inline Status okStatus() {
    return Status();
}

}  // namespace trv
