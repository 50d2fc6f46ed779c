/*
 * Implements configuration values: exact decimal numbers held as GMP rationals, type descriptors,
 * and values whose children sit behind shared pointers to const data, plus the type unification
 * and conversion between them. Every string value and attribute key passes through nfc, which
 * loads libunistring only once non-ASCII text appears. Object and map attributes are kept sorted
 * by name with duplicates collapsed, so Attr can binary-search and Equals can compare pairwise.
 * Convert walks a value against a target type recursively and calls Unify to choose an element
 * type when the target's element type is dynamic.
 */
#include "config/hcl/value.h"

#include <uninorm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/library.h"

namespace hcl {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// libunistring, loaded at the first string that is not ASCII: a
// configuration written in ASCII alone never maps it.
struct Unistring {
  // Bound from the library's u8_normalize at load time.
  decltype(&::u8_normalize) normalize = nullptr;
  // The address of the library's uninorm_nfc symbol, used as the normalization-form handle.
  uninorm_t nfc = nullptr;
};

// The function-local static runs the loader once. A failure is stored too, so a missing library is
// tried only once per process.
const base::Result<Unistring>& unistring() {
  static const base::Result<Unistring> loaded = []() -> base::Result<Unistring> {
    constexpr const char* kLibrary = "libunistring.so.2";
    constexpr const char* kWhat = "Unicode normalization";
    auto lib = base::OpenLibrary(kLibrary, kWhat);
    if (!lib) return base::Fail(lib.error());
    Unistring u;
    u.nfc = static_cast<uninorm_t>(base::LibrarySymbol(*lib, "uninorm_nfc"));
    if (!base::BindSymbol(*lib, u.normalize, "u8_normalize") || u.nfc == nullptr) {
      return base::Fail(base::LibraryLacks(kWhat, kLibrary));
    }
    return u;
  }();
  return loaded;
}

// Strings that differ only in Unicode normalization are the same string, so
// every string value and key is kept in normalization form C. ASCII text, the
// usual case, is already in that form. (Were libunistring missing, the
// package's dependency, strings would be compared as written.)
std::string nfc(std::string s) {
  // Fast path: when every byte is below 0x80 the text is returned unchanged and the library is
  // never loaded.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return s;
  const auto& u = unistring();
  // If the library could not be loaded, the text is kept as written.
  if (!u) return s;
  size_t length = 0;
  // With a null result buffer, u8_normalize allocates its output with malloc and writes the byte
  // count to length; that buffer is freed below.
  uint8_t* normalized = u->normalize(u->nfc, reinterpret_cast<const uint8_t*>(s.data()), s.size(), nullptr, &length);
  if (normalized == nullptr) return s;  // not valid UTF-8: the scanner has already reported it
  std::string out(reinterpret_cast<const char*>(normalized), length);
  std::free(normalized);
  return out;
}

// v * 10^e for a non-negative e.
void scalePow10(mpz_t v, unsigned long e) {
  // Builds 10^e in a temporary and multiplies in place. For example, v = 12 and e = 3 gives 12000.
  mpz_t p;
  mpz_init(p);
  mpz_ui_pow_ui(p, 10, e);
  mpz_mul(v, v, p);
  mpz_clear(p);
}

// The decimal digits of an integer, with a minus sign when negative.
std::string digits(const mpz_t v) {
  // mpz_sizeinbase may report one digit too many; the extra two bytes hold a sign and the
  // terminating NUL. The resize trims the string to what mpz_get_str actually wrote.
  std::string s(mpz_sizeinbase(v, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, v);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// Writes |N| / 10^k with the decimal point placed and trailing zeros removed.
std::string placePoint(const mpz_t n, unsigned long k, bool negative) {
  std::string d = digits(n);
  // Padding to k+1 digits guarantees at least one digit before the point.
  if (d.size() <= k) d.insert(0, k + 1 - d.size(), '0');
  std::string out = negative ? "-" : "";
  std::string intPart = d.substr(0, d.size() - k);
  std::string frac = d.substr(d.size() - k);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += intPart;
  if (!frac.empty()) out += "." + frac;
  // A magnitude that rounded to zero would otherwise print as "-0".
  if (out == "-0") return "0";
  return out;
}

}  // namespace

// Accepts an optional '-' (only when sign is set), then digits, an optional '.' followed by at
// least one digit, and an optional exponent (only when exponent is set). The whole text must be
// consumed. Fraction digits are appended to mant, so the value is mant × 10^(exp − fracDigits).
std::optional<Number> Number::Parse(std::string_view text, bool exponent, bool sign) {
  size_t i = 0;
  bool negative = false;
  if (sign && i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  std::string mant;
  size_t start = i;
  while (i < text.size() && isDigit(text[i])) mant += text[i++];
  if (i == start) return std::nullopt;
  long fracDigits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t f = i;
    while (i < text.size() && isDigit(text[i])) mant += text[i++];
    if (i == f) return std::nullopt;
    fracDigits = static_cast<long>(i - f);
  }
  long exp = 0;
  if (exponent && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) eneg = text[i++] == '-';
    size_t e = i;
    while (i < text.size() && isDigit(text[i])) {
      // Accumulation stops once exp passes kMaxExponent*10, which keeps the long from overflowing.
      // Later digits are still consumed, and the range check below rejects the result.
      if (exp <= kMaxExponent * 10) exp = exp * 10 + (text[i] - '0');
      ++i;
    }
    if (i == e) return std::nullopt;
    if (eneg) exp = -exp;
  }
  if (i != text.size()) return std::nullopt;
  // Leading zeros of the mantissa carry no value; dropping them keeps the
  // exponent check about the magnitude of the number.
  size_t nz = mant.find_first_not_of('0');
  // An all-zero mantissa such as "-0.000e5" returns a default Number before the range check, so
  // its exponent is never checked.
  if (nz == std::string::npos) return Number();
  long shift = exp - fracDigits;
  // This is the count of digits before the point once the value is written out. For "0.0012", mant
  // is "00012", nz = 3 and fracDigits = 4, so magnitude = 2 − 4 + 0 = −2 and the leading digit
  // sits at 10^−3. For "123.45e2", magnitude = 5 − 2 + 2 = 5.
  long magnitude = static_cast<long>(mant.size() - nz) - fracDigits + exp;
  // Both the leading digit's decimal exponent and the power of ten in the denominator are bounded,
  // which limits the size of the numbers built below.
  if (magnitude - 1 > kMaxExponent || magnitude - 1 < -kMaxExponent ||
      shift < -(kMaxExponent + static_cast<long>(mant.size())))
    return std::nullopt;
  Number n;
  mpz_set_str(mpq_numref(n.q_), mant.c_str() + nz, 10);
  if (shift > 0) {
    scalePow10(mpq_numref(n.q_), static_cast<unsigned long>(shift));
  } else if (shift < 0) {
    // A negative shift becomes a 10^−shift denominator, then is reduced: "1.5" gives 15/10, which
    // becomes 3/2. A positive shift leaves the denominator at 1, so no reduction is needed.
    mpz_ui_pow_ui(mpq_denref(n.q_), 10, static_cast<unsigned long>(-shift));
    mpq_canonicalize(n.q_);
  }
  if (negative) mpq_neg(n.q_, n.q_);
  return n;
}

// Integers print directly. Otherwise the denominator is split into factors of 2 and 5 to decide
// between an exact and a rounded expansion.
std::string Number::String() const {
  if (IsInteger()) return digits(mpq_numref(q_));
  // Finite decimal: the denominator is 2^a 5^b.
  mpz_t rest, n;
  mpz_init_set(rest, mpq_denref(q_));
  mpz_init(n);
  mpz_t f;
  mpz_init_set_ui(f, 2);
  unsigned long a = mpz_remove(rest, rest, f);
  mpz_set_ui(f, 5);
  unsigned long b = mpz_remove(rest, rest, f);
  mpz_clear(f);
  std::string out;
  bool negative = Sign() < 0;
  if (mpz_cmp_ui(rest, 1) == 0) {
    // Scaling by 10^max(a,b) makes the division exact. For 3/8, a = 3 and k = 3, so 3000/8 = 375,
    // printed as "0.375".
    unsigned long k = std::max(a, b);
    mpz_abs(n, mpq_numref(q_));
    scalePow10(n, k);
    mpz_divexact(n, n, mpq_denref(q_));
    out = placePoint(n, k, negative);
  } else {
    // Not a finite decimal: about 155 significant digits, the precision of a
    // 512-bit mantissa.
    long e =
        static_cast<long>(mpz_sizeinbase(mpq_numref(q_), 10)) - static_cast<long>(mpz_sizeinbase(mpq_denref(q_), 10));
    // Here e estimates the decimal exponent, and k places about 155 significant digits after
    // scaling. k is clamped at 0, so large quotients print as rounded integers with no fractional
    // part.
    long k = 154 - e;
    if (k < 0) k = 0;
    mpz_abs(n, mpq_numref(q_));
    scalePow10(n, static_cast<unsigned long>(k));
    mpz_t r;
    mpz_init(r);
    mpz_fdiv_qr(n, r, n, mpq_denref(q_));
    // Rounds half up by comparing twice the remainder with the denominator. For 2/3 with k = 154,
    // the remainder 2 doubles to 4, which is at least 3, so the last digit becomes 7.
    mpz_mul_2exp(r, r, 1);
    if (mpz_cmp(r, mpq_denref(q_)) >= 0) mpz_add_ui(n, n, 1);
    mpz_clear(r);
    out = placePoint(n, static_cast<unsigned long>(k), negative);
  }
  mpz_clear(n);
  mpz_clear(rest);
  return out;
}

// Only non-negative integers whose bit length leaves the top bit of size_t clear are returned; for
// a 64-bit size_t that means below 2^63.
std::optional<size_t> Number::Index() const {
  if (!IsInteger() || Sign() < 0) return std::nullopt;
  if (mpz_sizeinbase(mpq_numref(q_), 2) > sizeof(size_t) * 8 - 1) return std::nullopt;
  // mpz_get_ui takes an unsigned long, which is as wide as size_t on both targets.
  return static_cast<size_t>(mpz_get_ui(mpq_numref(q_)));
}

// Each arithmetic method writes into a fresh Number and leaves both operands untouched.
Number Number::Add(const Number& o) const {
  Number r;
  mpq_add(r.q_, q_, o.q_);
  return r;
}
Number Number::Sub(const Number& o) const {
  Number r;
  mpq_sub(r.q_, q_, o.q_);
  return r;
}
Number Number::Mul(const Number& o) const {
  Number r;
  mpq_mul(r.q_, q_, o.q_);
  return r;
}
std::optional<Number> Number::Div(const Number& o) const {
  // A zero divisor yields nullopt instead of a result.
  if (o.Sign() == 0) return std::nullopt;
  Number r;
  mpq_div(r.q_, q_, o.q_);
  return r;
}
// The remainder takes the sign of the dividend: a - b * trunc(a / b).
std::optional<Number> Number::Mod(const Number& o) const {
  if (o.Sign() == 0) return std::nullopt;
  Number quo;
  mpq_div(quo.q_, q_, o.q_);
  // Truncating the quotient's numerator by its denominator rounds toward zero; setting the
  // denominator to 1 keeps the rational canonical. For example, −7 mod 2 gives quotient −3 and
  // result −7 − (−6) = −1, and 7.5 mod 2 gives 7.5 − 6 = 1.5.
  mpz_tdiv_q(mpq_numref(quo.q_), mpq_numref(quo.q_), mpq_denref(quo.q_));
  mpz_set_ui(mpq_denref(quo.q_), 1);
  Number r;
  mpq_mul(r.q_, quo.q_, o.q_);
  mpq_sub(r.q_, q_, r.q_);
  return r;
}
Number Number::Neg() const {
  Number r;
  mpq_neg(r.q_, q_);
  return r;
}

// ---- types

Type Type::List(Type elem) {
  // List and Map store their single element type as a one-item elems vector, which Elem and
  // operator== read.
  return {Kind::List, std::make_shared<const std::vector<Type>>(1, std::move(elem)), nullptr};
}
Type Type::Map(Type elem) {
  return {Kind::Map, std::make_shared<const std::vector<Type>>(1, std::move(elem)), nullptr};
}
Type Type::Tuple(std::vector<Type> elems) {
  return {Kind::Tuple, std::make_shared<const std::vector<Type>>(std::move(elems)), nullptr};
}
Type Type::Object(std::vector<std::pair<std::string, Type>> attrs) {
  // Sorting by name makes attribute order irrelevant to operator== and to printing.
  std::sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return {Kind::Object, nullptr, std::make_shared<const std::vector<std::pair<std::string, Type>>>(std::move(attrs))};
}

// The comparison is deep. It dereferences elems or attrs for the container kinds, so those values
// must come from the factories that set them.
bool Type::operator==(const Type& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::List:
    case Kind::Map:
    case Kind::Tuple: return *elems == *o.elems;
    case Kind::Object: return *attrs == *o.attrs;
    default: return true;
  }
}

std::string Type::FriendlyName() const {
  switch (kind) {
    case Kind::Dynamic: return "dynamic";
    case Kind::String: return "string";
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::Tuple: return "tuple";
    case Kind::Object: return "object";
    // Tuple and object names give no member detail, but list and map names recurse into the
    // element type, for example "list of map of string".
    case Kind::List: return "list of " + Elem().FriendlyName();
    case Kind::Map: return "map of " + Elem().FriendlyName();
  }
  return "dynamic";
}

// ---- values

Value Value::Bool(bool b) {
  Value v(Kind::Bool);
  v.b_ = b;
  return v;
}
Value Value::Number(hcl::Number n) {
  Value v(Kind::Number);
  v.num_ = std::make_shared<const hcl::Number>(std::move(n));
  return v;
}
Value Value::String(std::string s) {
  Value v(Kind::String);
  // Strings are NFC-normalized here, so equal text written in different normal forms compares
  // equal.
  v.s_ = nfc(std::move(s));
  return v;
}
Value Value::Tuple(Elems elems) {
  Value v(Kind::Tuple);
  v.elems_ = std::make_shared<const Elems>(std::move(elems));
  return v;
}
Value Value::List(Elems elems, hcl::Type elem) {
  Value v(Kind::List);
  v.elems_ = std::make_shared<const Elems>(std::move(elems));
  v.elem_ = std::make_shared<const hcl::Type>(std::move(elem));
  return v;
}

namespace {
// Keys are normalized before sorting, so keys differing only in normal form collapse into one. The
// stable sort preserves input order among equal names, so the last one wins: [a:1, b:2, a:3]
// becomes [a:3, b:2].
Value::Attrs sortAttrs(Value::Attrs attrs) {
  for (auto& a : attrs) a.first = nfc(std::move(a.first));
  std::stable_sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Keep the last of equal names.
  Value::Attrs out;
  out.reserve(attrs.size());
  for (auto& a : attrs) {
    if (!out.empty() && out.back().first == a.first) {
      out.back().second = std::move(a.second);
    } else {
      out.push_back(std::move(a));
    }
  }
  return out;
}
}  // namespace

Value Value::Object(Attrs attrs) {
  Value v(Kind::Object);
  v.attrs_ = std::make_shared<const Attrs>(sortAttrs(std::move(attrs)));
  return v;
}
Value Value::Map(Attrs attrs, hcl::Type elem) {
  Value v(Kind::Map);
  v.attrs_ = std::make_shared<const Attrs>(sortAttrs(std::move(attrs)));
  v.elem_ = std::make_shared<const hcl::Type>(std::move(elem));
  return v;
}

// The binary search relies on the order set by sortAttrs. It dereferences attrs_, so it is valid
// only on objects and maps.
const Value* Value::Attr(std::string_view name) const {
  const Attrs& a = *attrs_;
  auto it = std::lower_bound(a.begin(), a.end(), name, [](const auto& p, std::string_view n) { return p.first < n; });
  if (it == a.end() || it->first != name) return nullptr;
  return &it->second;
}

// Unknown and null have a dynamic type. Lists and maps report their stored element type, while
// tuple and object types are rebuilt from their members' types.
Type Value::Type() const {
  switch (kind_) {
    case Kind::Unknown:
    case Kind::Null: return Type::Dynamic();
    case Kind::Bool: return Type::Bool();
    case Kind::Number: return Type::Number();
    case Kind::String: return Type::String();
    case Kind::List: return Type::List(*elem_);
    case Kind::Map: return Type::Map(*elem_);
    case Kind::Tuple: {
      std::vector<hcl::Type> t;
      t.reserve(elems_->size());
      for (const auto& e : *elems_) t.push_back(e.Type());
      return Type::Tuple(std::move(t));
    }
    case Kind::Object: {
      std::vector<std::pair<std::string, hcl::Type>> t;
      t.reserve(attrs_->size());
      for (const auto& [k, e] : *attrs_) t.emplace_back(k, e.Type());
      return Type::Object(std::move(t));
    }
  }
  return Type::Dynamic();
}

bool Value::Equals(const Value& o) const {
  // Null equals only null. An unknown value is never equal to anything, itself included.
  if (IsNull() || o.IsNull()) return IsNull() && o.IsNull();
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Unknown: return false;
    case Kind::Null: return true;
    case Kind::Bool: return b_ == o.b_;
    case Kind::Number: return *num_ == *o.num_;
    case Kind::String: return s_ == o.s_;
    case Kind::List:
    case Kind::Map:
      // Lists and maps must also agree on element type, so the same elements in a list of string
      // and a list of dynamic are not equal.
      if (!(*elem_ == *o.elem_)) return false;
      break;
    default: break;
  }
  if (kind_ == Kind::Tuple || kind_ == Kind::List) {
    if (elems_->size() != o.elems_->size()) return false;
    for (size_t i = 0; i < elems_->size(); ++i) {
      if (!(*elems_)[i].Equals((*o.elems_)[i])) return false;
    }
    return true;
  }
  // Objects and maps compare pairwise by position, which is valid because both sides are sorted
  // and deduplicated by name.
  if (attrs_->size() != o.attrs_->size()) return false;
  for (size_t i = 0; i < attrs_->size(); ++i) {
    if ((*attrs_)[i].first != (*o.attrs_)[i].first) return false;
    if (!(*attrs_)[i].second.Equals((*o.attrs_)[i].second)) return false;
  }
  return true;
}

// ---- unification and conversion

namespace {

using K = Type::Kind;

// Dynamic acts as an identity. Any primitive meets a string as string, while number and bool have
// no common type.
std::optional<Type> unify2(const Type& a, const Type& b) {
  if (a.kind == K::Dynamic) return b;
  if (b.kind == K::Dynamic) return a;
  if (a == b) return a;
  auto prim = [](K k) { return k == K::String || k == K::Number || k == K::Bool; };
  if (prim(a.kind) && prim(b.kind)) {
    if (a.kind == K::String || b.kind == K::String) return Type::String();
    return std::nullopt;  // number and bool do not meet
  }
  auto seq = [](K k) { return k == K::Tuple || k == K::List; };
  auto mapping = [](K k) { return k == K::Object || k == K::Map; };
  if (a.kind == K::List && b.kind == K::List) {
    auto e = unify2(a.Elem(), b.Elem());
    if (!e) return std::nullopt;
    return Type::List(*e);
  }
  if (a.kind == K::Map && b.kind == K::Map) {
    auto e = unify2(a.Elem(), b.Elem());
    if (!e) return std::nullopt;
    return Type::Map(*e);
  }
  if (seq(a.kind) && seq(b.kind)) {
    // A list has no fixed length: a tuple meets it element by element.
    const Type& t = a.kind == K::Tuple ? a : b;
    const Type& o = a.kind == K::Tuple ? b : a;
    if (o.kind == K::List) {
      std::vector<Type> out;
      for (const auto& e : *t.elems) {
        auto u = unify2(e, o.Elem());
        if (!u) return std::nullopt;
        out.push_back(*u);
      }
      return Type::Tuple(std::move(out));
    }
    // Tuples of equal length unify element by element, and the whole unification fails if any pair
    // fails.
    if (a.elems->size() == b.elems->size()) {
      std::vector<Type> out;
      for (size_t i = 0; i < a.elems->size(); ++i) {
        auto u = unify2((*a.elems)[i], (*b.elems)[i]);
        if (!u) return std::nullopt;
        out.push_back(*u);
      }
      return Type::Tuple(std::move(out));
    }
    // Tuples of different lengths can still share a list type.
    std::optional<Type> e = Type::Dynamic();
    for (const auto* t2 : {&a, &b}) {
      for (const auto& x : *t2->elems) {
        e = unify2(*e, x);
        if (!e) return std::nullopt;
      }
    }
    return Type::List(*e);
  }
  if (mapping(a.kind) && mapping(b.kind)) {
    if (a.kind == K::Object && b.kind == K::Object) {
      // The result holds the union of both attribute sets, with shared names unified. Lookup is
      // linear, so cost grows quadratically with attribute count; Type::Object re-sorts the
      // result.
      std::vector<std::pair<std::string, Type>> out(a.attrs->begin(), a.attrs->end());
      for (const auto& [k, t] : *b.attrs) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == k; });
        if (it == out.end()) {
          out.emplace_back(k, t);
        } else {
          auto u = unify2(it->second, t);
          if (!u) return std::nullopt;
          it->second = *u;
        }
      }
      return Type::Object(std::move(out));
    }
    const Type& obj = a.kind == K::Object ? a : b;
    const Type& map = a.kind == K::Object ? b : a;
    std::vector<std::pair<std::string, Type>> out;
    // An object meeting a map keeps the object's attribute names, each unified with the map's
    // element type.
    for (const auto& [k, t] : *obj.attrs) {
      auto u = unify2(t, map.Elem());
      if (!u) return std::nullopt;
      out.emplace_back(k, *u);
    }
    return Type::Object(std::move(out));
  }
  return std::nullopt;
}

std::string required(const Type& t) { return t.FriendlyName() + " required"; }

std::optional<Value> convert(const Value& v, const Type& t, std::string* why, int depth);

// Converts in[i] against *types[i], so types must be at least as long as in. A failure sets why to
// the label, the index and the inner reason, for example "element 2: number required". Any engaged
// return signals success, and the converted values are in out.
std::optional<Value> convertElems(const Value::Elems& in, const std::vector<const Type*>& types, std::string* why,
                                  const char* what, int depth, Value::Elems& out) {
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    std::string inner;
    auto c = convert(in[i], *types[i], why ? &inner : nullptr, depth + 1);
    if (!c) {
      if (why) *why = std::string(what) + " " + std::to_string(i) + ": " + inner;
      return std::nullopt;
    }
    out.push_back(std::move(*c));
  }
  return Value();
}

std::optional<Value> convert(const Value& v, const Type& t, std::string* why, int depth) {
  // Unknown and null values, and any dynamic target, pass through unchanged.
  if (!v.IsKnown() || v.IsNull() || t.kind == K::Dynamic) return v;
  auto fail = [&]() -> std::optional<Value> {
    if (why) *why = required(t);
    return std::nullopt;
  };
  switch (t.kind) {
    case K::Dynamic: return v;
    case K::String:
      switch (v.kind()) {
        case Value::Kind::String: return v;
        case Value::Kind::Number: return Value::String(v.AsNumber().String());
        case Value::Kind::Bool: return Value::String(v.AsBool() ? "true" : "false");
        default: return fail();
      }
    case K::Number:
      if (v.kind() == Value::Kind::Number) return v;
      if (v.kind() == Value::Kind::String) {
        // Strings are parsed with a sign allowed but no exponent, so "-1.5" converts while "1e3"
        // fails.
        auto n = Number::Parse(v.AsString(), false, true);
        if (!n) {
          if (why) *why = "a number is required";
          return std::nullopt;
        }
        return Value::Number(std::move(*n));
      }
      return fail();
    case K::Bool:
      if (v.kind() == Value::Kind::Bool) return v;
      if (v.kind() == Value::Kind::String) {
        const std::string& s = v.AsString();
        // Only "true"/"1" and "false"/"0" are accepted; other spellings fail.
        if (s == "true" || s == "1") return Value::Bool(true);
        if (s == "false" || s == "0") return Value::Bool(false);
        if (why) *why = "a bool is required";
        return std::nullopt;
      }
      return fail();
    case K::List: {
      if (!v.IsSequence()) return fail();
      Type elem = t.Elem();
      // A dynamic element type is inferred by unifying the elements' types, so [1, "a"] becomes a
      // list of string and 1 is converted to "1".
      if (elem.kind == K::Dynamic) {
        std::vector<Type> ts;
        for (const auto& e : v.AsElems()) ts.push_back(e.Type());
        auto u = Unify(ts);
        if (!u) {
          if (why) *why = "all elements must have the same type";
          return std::nullopt;
        }
        elem = *u;
      }
      std::vector<const Type*> types(v.AsElems().size(), &elem);
      Value::Elems out;
      if (!convertElems(v.AsElems(), types, why, "element", depth, out)) return std::nullopt;
      return Value::List(std::move(out), elem);
    }
    case K::Tuple: {
      if (!v.IsSequence() || v.AsElems().size() != t.elems->size()) return fail();
      std::vector<const Type*> types;
      for (const auto& e : *t.elems) types.push_back(&e);
      Value::Elems out;
      if (!convertElems(v.AsElems(), types, why, "element", depth, out)) return std::nullopt;
      return Value::Tuple(std::move(out));
    }
    case K::Map: {
      if (!v.IsMapping()) return fail();
      Type elem = t.Elem();
      if (elem.kind == K::Dynamic) {
        std::vector<Type> ts;
        for (const auto& [k, e] : v.AsAttrs()) ts.push_back(e.Type());
        auto u = Unify(ts);
        if (!u) {
          if (why) *why = "all map elements must have the same type";
          return std::nullopt;
        }
        elem = *u;
      }
      Value::Attrs out;
      for (const auto& [k, e] : v.AsAttrs()) {
        std::string inner;
        auto c = convert(e, elem, why ? &inner : nullptr, depth + 1);
        if (!c) {
          if (why) *why = "element \"" + k + "\": " + inner;
          return std::nullopt;
        }
        out.emplace_back(k, std::move(*c));
      }
      return Value::Map(std::move(out), elem);
    }
    case K::Object: {
      if (!v.IsMapping()) return fail();
      // From a map, every object attribute must be present and the key count must match. From an
      // object, missing attributes become null and extra attributes are dropped, because only the
      // target's attributes are visited.
      if (v.kind() == Value::Kind::Map) {
        // A map's keys must be exactly the object's attributes.
        if (v.AsAttrs().size() != t.attrs->size()) return fail();
      }
      Value::Attrs out;
      for (const auto& [k, at] : *t.attrs) {
        const Value* e = v.Attr(k);
        if (!e) {
          if (v.kind() == Value::Kind::Map) return fail();
          out.emplace_back(k, Value::Null());
          continue;
        }
        std::string inner;
        auto c = convert(*e, at, why ? &inner : nullptr, depth + 1);
        if (!c) {
          if (why) *why = "attribute \"" + k + "\": " + inner;
          return std::nullopt;
        }
        out.emplace_back(k, std::move(*c));
      }
      return Value::Object(std::move(out));
    }
  }
  return fail();
}

}  // namespace

// Starts the recursion at depth 0.
std::optional<Value> Convert(const Value& v, const Type& t, std::string* why) { return convert(v, t, why, 0); }

// Folds the types from Dynamic using unify2, so an empty vector yields Dynamic, and the first
// failing step makes the whole result nullopt.
std::optional<Type> Unify(const std::vector<Type>& types) {
  std::optional<Type> out = Type::Dynamic();
  for (const auto& t : types) {
    out = unify2(*out, t);
    if (!out) return std::nullopt;
  }
  return out;
}

}  // namespace hcl
