// Errors are values: a cheap, copyable handle to an immutable error with a
// message, an optional wrapped cause and a type name.
#pragma once

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

class Error;

// The polymorphic payload behind an Error. Typed errors (a display that is not
// available, a pin that is not found, a list of diagnostics) derive from it so
// that callers can find them with As<T>.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string Message() const = 0;
  // A short name for the kind of error, shown where a type is asked for.
  virtual std::string TypeName() const = 0;
  // The wrapped cause, or nullptr.
  virtual const Error* Unwrap() const { return nullptr; }
  // Value comparison used by Is; by default errors are only equal to themselves.
  virtual bool Equals(const ErrorValue& other) const { return this == &other; }
};

class Error {
 public:
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  template <class T, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  std::string Message() const { return value_->Message(); }
  std::string TypeName() const { return value_->TypeName(); }
  const Error* Unwrap() const { return value_->Unwrap(); }
  const ErrorValue& Value() const { return *value_; }

  // Identity: the same error object.
  bool operator==(const Error& other) const { return value_ == other.value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// Result types. Both are [[nodiscard]]: a call whose result is dropped does
// not compile silently, so an error is never lost by accident; a result that is
// ignored on purpose is cast to void where it is dropped.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

class [[nodiscard]] Status : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
  Status(const std::expected<void, Error>& e) : std::expected<void, Error>(e) {}
  Status(std::expected<void, Error>&& e) : std::expected<void, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// A plain error with a fixed message.
Error New(std::string message);

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return New(fmt::format(format, std::forward<Args>(args)...));
}

// Wrap keeps `cause` inspectable; the message is `message` as given, which
// normally ends with the cause's own message ("invalid dc pin: " + cause).
Error WrapMessage(std::string message, Error cause);

// "prefix: cause".
Error Wrap(std::string_view prefix, Error cause);

// An operating system error on a path, as in "open x.conf: no such file or directory".
class PathError : public ErrorValue {
 public:
  PathError(std::string op, std::string path, int err) : op_(std::move(op)), path_(std::move(path)), errno_(err) {}
  std::string Message() const override;
  std::string TypeName() const override { return "*fs.PathError"; }
  bool Equals(const ErrorValue& other) const override;
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  int Errno() const { return errno_; }

 private:
  std::string op_;
  std::string path_;
  int errno_;
};

// An operating system error without a path, as in "ioctl SPI_IOC_WR_MODE: invalid argument".
class SyscallError : public ErrorValue {
 public:
  SyscallError(std::string op, int err) : op_(std::move(op)), errno_(err) {}
  std::string Message() const override;
  std::string TypeName() const override { return "*os.SyscallError"; }
  const std::string& Op() const { return op_; }
  int Errno() const { return errno_; }

 private:
  std::string op_;
  int errno_;
};

Error MakePathError(std::string op, std::string path, int err);
Error MakeSyscallError(std::string op, int err);

// The system's description of an errno value, starting lower case
// ("no such file or directory").
std::string ErrnoText(int err);

// Is reports whether `err` or any error it wraps is identical or equal to `target`.
bool Is(const Error& err, const Error& target);

// As finds the first error in the wrap chain whose payload is a T.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
    if (auto* v = dynamic_cast<const T*>(&e->Value())) return v;
  }
  return nullptr;
}

// Errno of the first PathError or SyscallError in the chain, or 0.
int ErrnoOf(const Error& err);

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& err, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Message(), ctx);
  }
};
