/*
 * Checks the error values: wrapping joins messages with ": " while the cause stays findable
 * through Is and As, plain errors with equal text still differ, and path and syscall errors spell
 * out the errno in lower case.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace {

class Typed : public base::ErrorValue {
 public:
  explicit Typed(int code) : code(code) {}
  std::string Message() const override { return "typed " + std::to_string(code); }
  std::string TypeName() const override { return "typed"; }
  // Two Typed values match when their codes match, which is why a freshly made Typed(7) is found
  // inside the twice-wrapped chain below.
  bool Equals(const base::ErrorValue& o) const override {
    auto* t = dynamic_cast<const Typed*>(&o);
    return t && t->code == code;
  }
  int code;
};

TEST(Error, WrapKeepsCauseInspectable) {
  base::Error cause = base::Error::Make<Typed>(7);
  base::Error wrapped = base::Wrap("invalid dc pin", cause);
  base::Error twice = base::Wrap("outer", wrapped);
  EXPECT_EQ(twice.Message(), "outer: invalid dc pin: typed 7");
  EXPECT_TRUE(base::Is(twice, cause));
  EXPECT_TRUE(base::Is(twice, base::Error::Make<Typed>(7)));
  EXPECT_FALSE(base::Is(twice, base::Error::Make<Typed>(8)));
  ASSERT_NE(base::As<Typed>(twice), nullptr);
  EXPECT_EQ(base::As<Typed>(twice)->code, 7);
  EXPECT_EQ(base::As<base::PathError>(twice), nullptr);
}

TEST(Error, PlainErrorsAreEqualOnlyToThemselves) {
  base::Error a = base::New("x");
  base::Error b = base::New("x");
  EXPECT_TRUE(base::Is(a, a));
  // Equal text is not enough: two errors from New match only themselves.
  EXPECT_FALSE(base::Is(a, b));
}

TEST(Error, PathErrorReadsLikeTheSystem) {
  base::Error err = base::MakePathError("open", "/nope/sondril.conf", ENOENT);
  EXPECT_EQ(err.Message(), "open /nope/sondril.conf: no such file or directory");
  EXPECT_EQ(base::ErrnoOf(base::Wrap("load", err)), ENOENT);
  EXPECT_EQ(base::MakeSyscallError("ioctl", EACCES).Message(), "ioctl: permission denied");
}

}  // namespace
