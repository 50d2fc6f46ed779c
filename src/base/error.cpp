/*
 * Builds the concrete values behind base::Error: plain text errors, wrapped errors that keep their
 * cause, and path and syscall errors that render an errno as text. Wrap joins messages as "prefix:
 * cause" while keeping the cause reachable through Unwrap, which Is walks link by link.
 */
#include "base/error.h"

#include <cstring>

namespace base {
namespace {

class TextError : public ErrorValue {
 public:
  explicit TextError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  std::string TypeName() const override { return "*errors.errorString"; }

 private:
  std::string message_;
};

class WrapError : public ErrorValue {
 public:
  WrapError(std::string message, Error cause) : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  std::string TypeName() const override { return "*fmt.wrapError"; }
  const Error* Unwrap() const override { return &cause_; }

 private:
  std::string message_;
  Error cause_;
};

}  // namespace

Error New(std::string message) { return Error::Make<TextError>(std::move(message)); }

Error WrapMessage(std::string message, Error cause) {
  return Error::Make<WrapError>(std::move(message), std::move(cause));
}

Error Wrap(std::string_view prefix, Error cause) {
  std::string message(prefix);
  message += ": ";
  message += cause.Message();
  return WrapMessage(std::move(message), std::move(cause));
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  // Lowercases a leading capital so the text reads inside a sentence, e.g. "No such file" becomes
  // "no such file". A second capital marks an acronym, which is left alone.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string PathError::Message() const { return op_ + " " + path_ + ": " + ErrnoText(errno_); }

// Equal only to another PathError with the same operation, path and errno.
bool PathError::Equals(const ErrorValue& other) const {
  auto* o = dynamic_cast<const PathError*>(&other);
  return o != nullptr && o->op_ == op_ && o->path_ == path_ && o->errno_ == errno_;
}

std::string SyscallError::Message() const { return op_ + ": " + ErrnoText(errno_); }

Error MakePathError(std::string op, std::string path, int err) {
  return Error::Make<PathError>(std::move(op), std::move(path), err);
}

Error MakeSyscallError(std::string op, int err) { return Error::Make<SyscallError>(std::move(op), err); }

// Checks err and then each cause Unwrap yields, matching by == or by Equals on the values. Returns
// false once the chain ends without a match.
bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
    if (*e == target || e->Value().Equals(target.Value())) return true;
  }
  return false;
}

// Returns 0 when As finds neither a path error nor a syscall error.
int ErrnoOf(const Error& err) {
  if (auto* p = As<PathError>(err)) return p->Errno();
  if (auto* s = As<SyscallError>(err)) return s->Errno();
  return 0;
}

}  // namespace base
