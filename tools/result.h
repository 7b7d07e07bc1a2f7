// The outcome of a step that can fail, as a value: what it made, or why it
// failed. The receiving side's functions return it instead of a flag beside
// an out-parameter for the error.
//
//   Result<std::unique_ptr<PayloadOpener>> opener = PayloadOpener::fromKeyFiles(pairs, limits);
//   if (!opener) return fail(opener.error());
//   use(**opener);
//
//   Result<> checkAddress(const std::string& address) {
//     if (address.empty()) return fail("no address");
//     return {};
//   }
//
// The error is a text for a message, or another type where callers tell
// failures apart (Result<OpenedPayload, OpenFailure>).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quillmar {

// A failure on its way into a Result: return fail("why") or fail(kind); its
// error converts to the Result's.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<E> fail(E error) {
  return {std::move(error)};
}

template <class T = void, class E = std::string>
class [[nodiscard]] Result {
 public:
  // A value converts, as it would return; so does a failure.
  // cppcheck-suppress noExplicitConstructor
  Result(T value) : value_(std::move(value)) {}
  template <class F>
  // cppcheck-suppress noExplicitConstructor
  Result(Failure<F> failure) : error_(std::move(failure.error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // Only when not ok().
  const E& error() const { return error_; }

 private:
  std::optional<T> value_;
  E error_{};
};

// Success alone, or the error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  // cppcheck-suppress noExplicitConstructor
  Result(Failure<F> failure) : failed_(true), error_(std::move(failure.error)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  bool failed_ = false;
  E error_{};
};

}  // namespace quillmar
