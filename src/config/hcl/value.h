// Values and types of the configuration language: strings, arbitrary
// precision numbers, bools, null, tuples, objects, and the lists and maps that
// conversions produce.
#pragma once

#include <gmp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hcl {

// An exact rational number. Integer and decimal literals of any size are held
// exactly; quotients that are not finite decimals are only rounded when they
// are written as text.
class Number {
 public:
  Number() { mpq_init(q_); }
  explicit Number(long v) {
    mpq_init(q_);
    mpq_set_si(q_, v, 1);
  }
  Number(const Number& o) {
    mpq_init(q_);
    mpq_set(q_, o.q_);
  }
  Number& operator=(const Number& o) {
    if (this != &o) mpq_set(q_, o.q_);
    return *this;
  }
  ~Number() { mpq_clear(q_); }

  // The largest decimal exponent a literal may carry (a little beyond the
  // 16-bit binary exponent the language asks for).
  static constexpr long kMaxExponent = 10000;

  // Parses digits, an optional fraction and, when `exponent` is set, an
  // optional exponent ("12", "0.5", "1e3", "-2.5" when `sign` is set).
  static std::optional<Number> Parse(std::string_view text, bool exponent, bool sign);

  // The decimal form without exponent: "1000", "0.3", "-12.5".
  std::string String() const;

  bool IsInteger() const { return mpz_cmp_ui(mpq_denref(q_), 1) == 0; }
  int Sign() const { return mpq_sgn(q_); }
  int Compare(const Number& o) const { return mpq_cmp(q_, o.q_); }
  bool operator==(const Number& o) const { return mpq_equal(q_, o.q_) != 0; }

  // An element index: a non-negative integer that fits in size_t.
  std::optional<size_t> Index() const;

  Number Add(const Number& o) const;
  Number Sub(const Number& o) const;
  Number Mul(const Number& o) const;
  // Division and remainder by zero give nothing.
  std::optional<Number> Div(const Number& o) const;
  std::optional<Number> Mod(const Number& o) const;
  Number Neg() const;

  const mpq_t& Raw() const { return q_; }

 private:
  mpq_t q_;
};

class Value;

// A type. Lists and maps carry their element type as the only entry of
// `elems`; tuples their element types; objects their attributes by name.
struct Type {
  enum class Kind : unsigned char { Dynamic, String, Number, Bool, Tuple, Object, List, Map };
  Kind kind = Kind::Dynamic;
  std::shared_ptr<const std::vector<Type>> elems;
  std::shared_ptr<const std::vector<std::pair<std::string, Type>>> attrs;

  static Type Dynamic() { return {}; }
  static Type String() { return {Kind::String, nullptr, nullptr}; }
  static Type Number() { return {Kind::Number, nullptr, nullptr}; }
  static Type Bool() { return {Kind::Bool, nullptr, nullptr}; }
  static Type List(Type elem);
  static Type Map(Type elem);
  static Type Tuple(std::vector<Type> elems);
  static Type Object(std::vector<std::pair<std::string, Type>> attrs);

  const Type& Elem() const { return (*elems)[0]; }
  bool operator==(const Type& o) const;
  // "string", "list of string", "tuple", "object", "map of number", ...
  std::string FriendlyName() const;
};

// A value. Unknown stands for the result of an expression that already
// failed, so that one mistake is reported once and not again by every
// operation that uses its result.
class Value {
 public:
  enum class Kind : unsigned char { Unknown, Null, Bool, Number, String, Tuple, Object, List, Map };
  using Elems = std::vector<Value>;
  using Attrs = std::vector<std::pair<std::string, Value>>;  // sorted by name, unique

  Value() = default;
  static Value Unknown() { return Value(); }
  static Value Null() { return Value(Kind::Null); }
  static Value Bool(bool b);
  static Value Number(hcl::Number n);
  static Value String(std::string s);
  static Value Tuple(Elems elems);
  static Value List(Elems elems, Type elem);
  // `attrs` need not be sorted; a later duplicate name replaces an earlier one.
  static Value Object(Attrs attrs);
  static Value Map(Attrs attrs, Type elem);

  Kind kind() const { return kind_; }
  bool IsKnown() const { return kind_ != Kind::Unknown; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsSequence() const { return kind_ == Kind::Tuple || kind_ == Kind::List; }
  bool IsMapping() const { return kind_ == Kind::Object || kind_ == Kind::Map; }

  bool AsBool() const { return b_; }
  const hcl::Number& AsNumber() const { return *num_; }
  const std::string& AsString() const { return s_; }
  const Elems& AsElems() const { return *elems_; }
  const Attrs& AsAttrs() const { return *attrs_; }
  const Value* Attr(std::string_view name) const;

  hcl::Type Type() const;
  // Equality of values of identical types (different types are never equal).
  bool Equals(const Value& o) const;

 private:
  explicit Value(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Unknown;
  bool b_ = false;
  std::string s_;
  std::shared_ptr<const hcl::Number> num_;
  std::shared_ptr<const Elems> elems_;
  std::shared_ptr<const Attrs> attrs_;
  std::shared_ptr<const hcl::Type> elem_;  // lists and maps
};

// Converts `v` to type `t` by the language's conversion rules. On failure the
// result is empty and `why` says what was required ("string required",
// "element 2: string required").
std::optional<Value> Convert(const Value& v, const Type& t, std::string* why = nullptr);

// The most general type all of `types` convert to, if any.
std::optional<Type> Unify(const std::vector<Type>& types);

}  // namespace hcl
