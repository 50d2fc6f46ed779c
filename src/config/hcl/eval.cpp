// Evaluation of native syntax expressions in literal-only mode, and the
// schema-driven content of native bodies.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "config/hcl/ast.h"

namespace hcl::native {

namespace {

// What one expression may produce: elements of tuples and objects, and bytes
// of text. Far above any real configuration; a few lines of nested `for`
// expressions could otherwise build values of gigabytes.
constexpr size_t kMaxElements = size_t(1) << 18;
// 16 << 20 is 16 MiB of text. The message in evalRoot shifts it right by 20 so that it prints the
// figure in MiB.
constexpr size_t kMaxTextBytes = size_t(16) << 20;
// And how many times its `for` expressions and directives may iterate in all.
constexpr size_t kMaxIterations = size_t(1) << 24;

// Holds the state of one evaluation. It keeps a stack of names bound by enclosing `for`
// expressions and directives, a stack of the current splat items, and budget counters that every
// nested eval call shares. A root evaluation creates a new Evaluator, so the budgets start at zero
// for each Evaluate call.
class Evaluator {
 public:
  Evaluator(const File& file, Diags& diags) : file_(file), diags_(diags) {}

  // Evaluates a whole expression; one that passes the bounds above is
  // reported at its own range and gives no value.
  Value evalRoot(const Node* n) {
    // When the budget runs out, every nested eval returns Unknown. The value built so far is
    // dropped, and one diagnostic at the root's range takes the place of any error at the point
    // where the budget ran out.
    Value v = eval(n);
    if (exhausted_) {
      error(n->range, "Value too large",
            fmt::format("This expression produces more than {} elements or {} MiB of text, or iterates more "
                        "than {} times: more than a configuration value may take.",
                        kMaxElements, kMaxTextBytes >> 20, kMaxIterations));
      return Value::Unknown();
    }
    return v;
  }

  Value eval(const Node* n) {
    // Once the budget is spent, this early return stops all further work. Loops that are still
    // running then unwind quickly instead of building more of a value that will be thrown away.
    if (exhausted_) return Value::Unknown();
    switch (n->kind) {
      case Kind::Null: return Value::Null();
      case Kind::True: return Value::Bool(true);
      case Kind::False: return Value::Bool(false);
      // The dereference assumes that the node's text is a number the parser has already accepted.
      case Kind::Number: return Value::Number(*Number::Parse(n->text, true, false));
      case Kind::String: return Value::String(std::string(n->text));
      case Kind::Template: return templateValue(n);
      case Kind::TemplateWrap: return eval(n->a);
      case Kind::TemplateIf:
      case Kind::TemplateFor: {
        std::string out;
        if (!directive(n, out)) return Value::Unknown();
        return Value::String(std::move(out));
      }
      case Kind::Tuple: {
        Value::Elems elems;
        elems.reserve(n->list.size());
        bool known = true;
        for (const Node* e : n->list) {
          elems.push_back(eval(e));
          // The && short-circuits. After the first unknown element, later elements are still
          // evaluated, so their diagnostics still appear, but they are no longer charged.
          known = known && elems.back().IsKnown() && charge(elems.back());
        }
        if (!known) return Value::Unknown();
        return Value::Tuple(std::move(elems));
      }
      case Kind::Object: return object(n);
      case Kind::Variable: return variable(n);
      case Kind::Call:
        error(n->range, "Function calls not allowed", "Functions may not be called here.");
        return Value::Unknown();
      case Kind::Index: return index(n);
      case Kind::GetAttr: return getAttr(eval(n->a), n->text, n->range2);
      case Kind::Splat: return splat(n);
      case Kind::SplatItem:
        // Splat pushes the current item for this node to see. Outside a splat the stack is empty,
        // and the result is Unknown with no diagnostic.
        if (splatItems_.empty()) return Value::Unknown();
        return *splatItems_.back();
      case Kind::Unary: return unary(n);
      case Kind::Binary: return binary(n);
      case Kind::Conditional: return conditional(n);
      case Kind::For: return forExpr(n);
      case Kind::Paren: return eval(n->a);
    }
    return Value::Unknown();
  }

 private:
  // Counts what a new element or text costs; false once the bounds are passed.
  bool chargeText(size_t bytes) {
    // The counter adds up over the whole evaluation. So a small charge returns false once an
    // earlier one has already gone past the bound.
    text_ += bytes;
    if (text_ > kMaxTextBytes) exhausted_ = true;
    return !exhausted_;
  }
  bool step() {
    if (++iterations_ > kMaxIterations) exhausted_ = true;
    return !exhausted_;
  }
  bool charge(const Value& element) {
    if (++elements_ > kMaxElements) exhausted_ = true;
    // Each element counts once. Only string elements add their byte length to the text budget;
    // other kinds add 0 and just report whether the budget is already spent.
    return chargeText(element.kind() == Value::Kind::String ? element.AsString().size() : 0);
  }

  void error(SrcRange r, std::string summary, std::string detail) {
    diags_.push_back(MakeDiag(file_.Filename(), r, std::move(summary), std::move(detail)));
  }

  // ---- templates

  // Appends a template part's value as text.
  bool appendPart(const Node* part, std::string& out) {
    if (part->kind == Kind::String) {
      out += part->text;
      return chargeText(part->text.size());
    }
    if (part->kind == Kind::TemplateIf || part->kind == Kind::TemplateFor) return directive(part, out);
    Value v = eval(part);
    // A value is unknown only after a diagnostic has already been recorded or the budget has run
    // out, so no second error is added here.
    if (!v.IsKnown()) return false;
    if (v.IsNull()) {
      error(part->range, "Invalid template interpolation value",
            "The expression result is null. Cannot include a null value in a string template.");
      return false;
    }
    auto s = Convert(v, Type::String());
    if (!s) {
      error(part->range, "Invalid template interpolation value",
            fmt::format("Cannot include the given value in a string template: string required, but have {}.",
                        v.Type().FriendlyName()));
      return false;
    }
    out += s->AsString();
    return chargeText(s->AsString().size());
  }

  bool appendTemplate(const Node* t, std::string& out) {
    bool ok = true;
    // The part is evaluated before it is combined with `ok`. That way every part runs, and each
    // one reports its own errors, even after an earlier part has failed. Writing `ok &&
    // appendPart(...)` would skip the later parts.
    for (const Node* part : t->list) ok = appendPart(part, out) && ok;
    return ok;
  }

  Value templateValue(const Node* n) {
    std::string out;
    if (!appendTemplate(n, out)) return Value::Unknown();
    return Value::String(std::move(out));
  }

  bool directive(const Node* n, std::string& out) {
    if (n->kind == Kind::TemplateIf) {
      auto c = condition(n->a, "template if directive");
      if (!c) return false;
      // An `if` directive with no else branch and a false condition adds no text and still
      // succeeds.
      if (*c) return appendTemplate(n->b, out);
      if (n->c) return appendTemplate(n->c, out);
      return true;
    }
    Value coll = eval(n->a);
    if (!iterable(coll, n->a->range)) return false;
    bool ok = true;
    // The callback returns `ok`, so iteration stops after the first iteration whose body fails.
    // Within a single iteration, every part of the template still runs.
    iterate(coll, n->text, n->text2, [&]() {
      ok = appendTemplate(n->b, out) && ok;
      return ok;
    });
    return ok;
  }

  // ---- variables and scopes

  const Value* lookup(std::string_view name) const {
    // The search runs from the back, so the innermost binding of a name hides outer ones, for
    // example when two nested `for` expressions both bind `x`.
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    return nullptr;
  }

  Value variable(const Node* n) {
    // The only names in `locals_` are those bound by enclosing iterations. Any other variable
    // reference is an error.
    const Value* v = lookup(n->text);
    if (!v) {
      error(n->range, "Variables not allowed", "Variables may not be used here.");
      return Value::Unknown();
    }
    Value cur = *v;
    for (const Step& s : n->steps) {
      if (s.index) {
        // The traversal's index steps keep their key as number text. The step's own range is used
        // both for the whole step and for the key.
        cur = indexValue(cur, Value::Number(*Number::Parse(s.text, false, false)), s.range, s.range);
      } else {
        cur = getAttr(cur, s.text, s.range);
      }
    }
    return cur;
  }

  // Calls `body` for every element of a collection with the iteration names bound.
  template <class F>
  void iterate(const Value& coll, std::string_view keyName, std::string_view valName, F body) {
    // Slots are pushed at the end of the stack. When there is a key name it sits at `base` and the
    // value at `base + 1`; when there is none, `vi` equals `base`. The resize at the end removes
    // both slots, even after an early break.
    size_t base = locals_.size();
    if (!keyName.empty()) locals_.emplace_back(keyName, Value());
    locals_.emplace_back(valName, Value());
    size_t vi = locals_.size() - 1;
    if (coll.IsSequence()) {
      const auto& elems = coll.AsElems();
      for (size_t i = 0; i < elems.size(); ++i) {
        // Sequences bind the key name to the index 0, 1, ...; mappings bind it to each attribute
        // name as a string.
        if (!keyName.empty()) locals_[base].second = Value::Number(Number(static_cast<long>(i)));
        locals_[vi].second = elems[i];
        // step() runs first, so each iteration counts against the budget however cheap its body
        // is. The loop ends when the budget is spent or when the body returns false.
        if (!step() || !body()) break;
      }
    } else {
      for (const auto& [k, v] : coll.AsAttrs()) {
        if (!keyName.empty()) locals_[base].second = Value::String(k);
        locals_[vi].second = v;
        if (!step() || !body()) break;
      }
    }
    locals_.resize(base);
  }

  bool iterable(const Value& coll, SrcRange r) {
    // An unknown collection has already been reported, so it fails here without a new diagnostic.
    if (!coll.IsKnown()) return false;
    if (coll.IsNull()) {
      error(r, "Iteration over null value", "A null value cannot be used as the collection in a 'for' expression.");
      return false;
    }
    if (!coll.IsSequence() && !coll.IsMapping()) {
      error(r, "Iteration over non-iterable value",
            fmt::format("A value of type {} cannot be used as the collection in a 'for' expression.",
                        coll.Type().FriendlyName()));
      return false;
    }
    return true;
  }

  // Returns nullopt on any failure, after reporting the reason. Callers turn that into Unknown and
  // add no diagnostic of their own. Any value that Convert can turn into a bool is accepted.
  std::optional<bool> condition(const Node* n, const char* what) {
    Value v = eval(n);
    if (!v.IsKnown()) return std::nullopt;
    if (v.IsNull()) {
      error(n->range, "Null condition",
            fmt::format("The condition value of this {} is null. Conditions must either be true or false.", what));
      return std::nullopt;
    }
    auto b = Convert(v, Type::Bool());
    if (!b) {
      error(n->range, "Incorrect condition type",
            fmt::format("The condition expression of this {} must be of type bool, not {}.", what,
                        v.Type().FriendlyName()));
      return std::nullopt;
    }
    return b->AsBool();
  }

  // ---- collections

  Value object(const Node* n) {
    Value::Attrs attrs;
    bool known = true;
    // The list alternates key and value nodes. For 4 nodes the pairs are (0,1) and (2,3). The `i +
    // 1 < size` guard ignores a trailing node that has no partner.
    for (size_t i = 0; i + 1 < n->list.size(); i += 2) {
      const Node* kn = n->list[i];
      Value k = eval(kn);
      Value v = eval(n->list[i + 1]);
      // A bad pair does not stop the loop, so the errors of every key are reported, but the whole
      // object then comes out as Unknown.
      if (!k.IsKnown() || !v.IsKnown()) {
        known = false;
        continue;
      }
      if (k.IsNull()) {
        error(kn->range, "Null value as key", "Can't use a null value as a key.");
        known = false;
        continue;
      }
      auto ks = Convert(k, Type::String());
      if (!ks) {
        error(kn->range, "Incorrect key type",
              fmt::format("Can't use this value as a key: string required, but have {}.", k.Type().FriendlyName()));
        known = false;
        continue;
      }
      // Once the budget is spent, the rest of the object would be thrown away, so this returns at
      // once.
      if (!charge(v)) return Value::Unknown();
      attrs.emplace_back(ks->AsString(), std::move(v));
    }
    if (!known) return Value::Unknown();
    return Value::Object(std::move(attrs));
  }

  Value index(const Node* n) {
    Value coll = eval(n->a);
    Value key = eval(n->b);
    // Errors about the collection or the lookup point at `range2`; errors about the key's type
    // point at the key expression.
    return indexValue(coll, key, n->range2, n->b->range);
  }

  Value indexValue(const Value& coll, const Value& key, SrcRange where, SrcRange keyRange) {
    if (!coll.IsKnown() || !key.IsKnown()) return Value::Unknown();
    if (coll.IsNull()) {
      error(where, "Attempt to index null value", "This value is null, so it does not have any indices.");
      return Value::Unknown();
    }
    if (key.IsNull()) {
      error(keyRange, "Invalid index", "Can't use a null value as an indexing key.");
      return Value::Unknown();
    }
    if (coll.IsSequence()) {
      auto kn = Convert(key, Type::Number());
      if (!kn) {
        error(keyRange, "Invalid index",
              "The given key does not identify an element in this collection value: a number is required.");
        return Value::Unknown();
      }
      auto i = kn->AsNumber().Index();
      // Out-of-range indices are reported at the whole indexing expression. For example, index 2
      // into a two-element tuple gives 2 >= 2, which is "Invalid index".
      if (!i || *i >= coll.AsElems().size()) {
        error(where, "Invalid index", "The given key does not identify an element in this collection value.");
        return Value::Unknown();
      }
      return coll.AsElems()[*i];
    }
    if (coll.IsMapping()) {
      auto ks = Convert(key, Type::String());
      if (!ks) {
        error(keyRange, "Invalid index",
              "The given key does not identify an element in this collection value: a string is required.");
        return Value::Unknown();
      }
      const Value* v = coll.Attr(ks->AsString());
      if (!v) {
        error(where, "Invalid index", "The given key does not identify an element in this collection value.");
        return Value::Unknown();
      }
      return *v;
    }
    error(where, "Invalid index",
          fmt::format("This value does not have any indices: it is a {}.", coll.Type().FriendlyName()));
    return Value::Unknown();
  }

  Value getAttr(const Value& obj, std::string_view name, SrcRange where) {
    if (!obj.IsKnown()) return Value::Unknown();
    if (obj.IsNull()) {
      error(where, "Attempt to get attribute from null value",
            "This value is null, so it does not have any attributes.");
      return Value::Unknown();
    }
    if (obj.IsMapping()) {
      const Value* v = obj.Attr(name);
      if (!v) {
        // The wording depends on the value's kind: maps speak of element keys, and objects speak
        // of attribute names.
        error(where, "Unsupported attribute",
              obj.kind() == Value::Kind::Map
                  ? fmt::format("This map does not have an element with the key {}.", base::Quote(name))
                  : fmt::format("This object does not have an attribute named {}.", base::Quote(name)));
        return Value::Unknown();
      }
      return *v;
    }
    if (obj.IsSequence()) {
      error(where, "Unsupported attribute",
            "This value does not have any attributes. To access an attribute of each element, use a splat (.*).");
    } else {
      error(where, "Unsupported attribute",
            fmt::format("Can't access attributes on a primitive-typed value ({}).", obj.Type().FriendlyName()));
    }
    return Value::Unknown();
  }

  Value splat(const Node* n) {
    Value src = eval(n->a);
    if (!src.IsKnown()) return Value::Unknown();
    // A null source splats to an empty tuple rather than an error.
    if (src.IsNull()) return Value::Tuple({});
    // Pushing a pointer to the item lets SplatItem nodes inside `n->b` resolve to it. Nested
    // splats stack, and the innermost one wins. The pointer is valid only while `each` runs.
    auto each = [&](const Value& item) {
      splatItems_.push_back(&item);
      Value v = eval(n->b);
      splatItems_.pop_back();
      return v;
    };
    // A single value that is not a sequence is treated as a one-element sequence, giving a
    // one-element tuple.
    if (!src.IsSequence()) {
      Value v = each(src);
      if (!v.IsKnown()) return Value::Unknown();
      return Value::Tuple({std::move(v)});
    }
    Value::Elems out;
    bool known = true;
    for (const Value& item : src.AsElems()) {
      out.push_back(each(item));
      known = known && out.back().IsKnown();
    }
    if (!known) return Value::Unknown();
    // For a list source, the result is turned back into a list when Unify finds a common element
    // type and the conversion succeeds. Otherwise it stays a tuple.
    if (src.kind() == Value::Kind::List) {
      std::vector<Type> ts;
      for (const auto& v : out) ts.push_back(v.Type());
      if (auto u = Unify(ts)) {
        if (auto l = Convert(Value::Tuple(out), Type::List(*u))) return *l;
      }
    }
    return Value::Tuple(std::move(out));
  }

  // ---- operators

  std::optional<Value> operand(const Value& v, const Node* n, const Type& t, const char* side) {
    if (!v.IsKnown()) return std::nullopt;
    // `t` only chooses the wording of the message; Convert to `t` is the actual check.
    const char* need = t.kind == Type::Kind::Number ? "a number" : "a bool";
    if (v.IsNull()) {
      error(n->range, "Invalid operand",
            fmt::format("Unsuitable value for {} operand: {} is required, but the value is null.", side, need));
      return std::nullopt;
    }
    auto c = Convert(v, t);
    if (!c) {
      error(n->range, "Invalid operand", fmt::format("Unsuitable value for {} operand: {} is required.", side, need));
      return std::nullopt;
    }
    return c;
  }

  Value unary(const Node* n) {
    Value v = eval(n->a);
    // Negation is the only numeric unary operator; every other unary operator is treated as
    // logical not.
    if (n->op == Op::Neg) {
      auto x = operand(v, n->a, Type::Number(), "unary");
      if (!x) return Value::Unknown();
      return Value::Number(x->AsNumber().Neg());
    }
    auto x = operand(v, n->a, Type::Bool(), "unary");
    if (!x) return Value::Unknown();
    return Value::Bool(!x->AsBool());
  }

  Value binary(const Node* n) {
    // Both sides are evaluated before the operator is looked at. && and || therefore do not
    // short-circuit, and errors on the right-hand side are reported even when the left side
    // decides the result.
    Value l = eval(n->a);
    Value r = eval(n->b);
    switch (n->op) {
      case Op::Eq:
      case Op::NotEq: {
        // Equality applies to any pair of types and goes through Equals with no conversion. Only
        // an unknown side makes the result unknown.
        if (!l.IsKnown() || !r.IsKnown()) return Value::Unknown();
        bool eq = l.Equals(r);
        return Value::Bool(n->op == Op::Eq ? eq : !eq);
      }
      case Op::And:
      case Op::Or: {
        auto a = operand(l, n->a, Type::Bool(), "left");
        auto b = operand(r, n->b, Type::Bool(), "right");
        if (!a || !b) return Value::Unknown();
        return Value::Bool(n->op == Op::And ? a->AsBool() && b->AsBool() : a->AsBool() || b->AsBool());
      }
      default: break;
    }
    // Every remaining operator, both comparison and arithmetic, needs a number on each side.
    auto a = operand(l, n->a, Type::Number(), "left");
    auto b = operand(r, n->b, Type::Number(), "right");
    if (!a || !b) return Value::Unknown();
    const Number& x = a->AsNumber();
    const Number& y = b->AsNumber();
    switch (n->op) {
      case Op::Less: return Value::Bool(x.Compare(y) < 0);
      case Op::LessEq: return Value::Bool(x.Compare(y) <= 0);
      case Op::Greater: return Value::Bool(x.Compare(y) > 0);
      case Op::GreaterEq: return Value::Bool(x.Compare(y) >= 0);
      case Op::Add: return Value::Number(x.Add(y));
      case Op::Sub: return Value::Number(x.Sub(y));
      case Op::Mul: return Value::Number(x.Mul(y));
      case Op::Div:
      case Op::Mod: {
        auto q = n->op == Op::Div ? x.Div(y) : x.Mod(y);
        // Div and Mod return an empty optional when they fail, and that case is reported as
        // division by zero.
        if (!q) {
          error(n->range, "Operation failed", "Error during operation: can't divide by zero.");
          return Value::Unknown();
        }
        return Value::Number(std::move(*q));
      }
      default: return Value::Unknown();
    }
  }

  Value conditional(const Node* n) {
    auto c = condition(n->a, "conditional expression");
    if (!c) return Value::Unknown();
    const Node* taken = *c ? n->b : n->c;
    Value chosen = eval(taken);
    // Quiet evaluators return the taken branch as it is, without looking at the other branch. That
    // is what limits the nested work.
    if (!chosen.IsKnown() || quiet_) return chosen;
    // The branch not taken only lends its type to the result, and its errors do
    // not count. It is evaluated quietly: conditionals inside it look at
    // their taken branch only, which keeps the work linear.
    Diags ignored;
    // The quiet copy starts with zeroed budget counters. It shares the current bindings and splat
    // items, so names from enclosing iterations and splats still resolve in the branch not taken.
    // Its diagnostics go into a list that is thrown away.
    Evaluator q(file_, ignored);
    q.quiet_ = true;
    q.locals_ = locals_;
    q.splatItems_ = splatItems_;
    Value other = q.eval(*c ? n->c : n->b);
    // The result type has to cover both branches. If Unify finds no common type, the error points
    // at the whole conditional. If one is found, only the chosen value is converted to it.
    auto u = Unify({chosen.Type(), other.Type()});
    if (!u) {
      error(n->range, "Inconsistent conditional result types",
            fmt::format("The true and false result expressions must have consistent types. The {} result is {}, but "
                        "the {} result is {}.",
                        *c ? "true" : "false", chosen.Type().FriendlyName(), *c ? "false" : "true",
                        other.Type().FriendlyName()));
      return Value::Unknown();
    }
    std::string why;
    auto v = Convert(chosen, *u, &why);
    if (!v) {
      error(taken->range, "Inconsistent conditional result types",
            fmt::format("The {} result value cannot be converted to the result type: {}.", *c ? "true" : "false", why));
      return Value::Unknown();
    }
    return *v;
  }

  Value forExpr(const Node* n) {
    Value coll = eval(n->a);
    if (!iterable(coll, n->a->range)) return Value::Unknown();
    bool ok = true;
    Value::Elems elems;
    Value::Attrs attrs;
    std::vector<std::pair<std::string, Value::Elems>> groups;
    iterate(coll, n->text, n->text2, [&]() {
      // The optional filter runs once per element. A false result skips the element, and a failure
      // stops the whole iteration.
      if (n->d) {
        auto c = condition(n->d, "'for' expression");
        if (!c) {
          ok = false;
          return false;
        }
        if (!*c) return true;
      }
      if (!n->flag) {
        Value v = eval(n->b);
        // In tuple mode, a failing element is still pushed. The returned `ok` then stops
        // iteration, and the result becomes Unknown.
        if (!v.IsKnown() || !charge(v)) ok = false;
        elems.push_back(std::move(v));
        return ok;
      }
      Value k = eval(n->b);
      Value v = eval(n->c);
      if (!k.IsKnown() || !v.IsKnown() || !charge(v)) {
        ok = false;
        return false;
      }
      if (k.IsNull()) {
        error(n->b->range, "Invalid object key", "Key expression in 'for' expression must not produce a null value.");
        ok = false;
        return false;
      }
      auto ks = Convert(k, Type::String());
      if (!ks) {
        error(n->b->range, "Invalid object key",
              fmt::format("The key expression produced an invalid result: string required, but have {}.",
                          k.Type().FriendlyName()));
        ok = false;
        return false;
      }
      const std::string& key = ks->AsString();
      if (n->flag2) {
        // Groups keep the order in which keys were first seen, found by a linear search. Keys a,
        // b, a give a: [v1, v3] and b: [v2].
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) {
          groups.emplace_back(key, Value::Elems{std::move(v)});
        } else {
          it->second.push_back(std::move(v));
        }
        return true;
      }
      // Without grouping, a key that repeats stops iteration with an error. Each new key is
      // checked against every key stored so far.
      for (const auto& [existing, unused] : attrs) {
        (void)unused;
        if (existing == key) {
          error(n->b->range, "Duplicate object key",
                fmt::format("Two different items produced the key {} in this 'for' expression. If duplicates are "
                            "expected, use the ellipsis (...) after the value expression to enable grouping by key.",
                            base::Quote(key)));
          ok = false;
          return false;
        }
      }
      attrs.emplace_back(key, std::move(v));
      return true;
    });
    if (!ok) return Value::Unknown();
    if (!n->flag) return Value::Tuple(std::move(elems));
    if (n->flag2) {
      // In grouping mode the lambda never adds to `attrs`, so the object consists only of the
      // groups, each one a tuple.
      for (auto& [k, vs] : groups) attrs.emplace_back(k, Value::Tuple(std::move(vs)));
    }
    return Value::Object(std::move(attrs));
  }

  const File& file_;
  Diags& diags_;
  std::vector<std::pair<std::string_view, Value>> locals_;
  std::vector<const Value*> splatItems_;
  bool quiet_ = false;
  size_t elements_ = 0;
  size_t text_ = 0;
  size_t iterations_ = 0;
  bool exhausted_ = false;
};

}  // namespace

// Each call builds a new Evaluator, so budgets and bindings never carry over from one Evaluate to
// the next.
Value NativeExpr::Evaluate(Diags& diags) const { return Evaluator(*file_, diags).evalRoot(node_); }

namespace {

// Joins the label names with commas, for example "type, name". With no names it gives an empty
// string.
std::string labelList(const BlockSchema& b) {
  std::string out;
  for (size_t i = 0; i < b.LabelNames.size(); ++i) {
    if (i) out += ", ";
    out += b.LabelNames[i];
  }
  return out;
}

}  // namespace

BodyContent NativeBody::Content(const BodySchema& schema, Diags& diags) const {
  BodyContent out;
  const std::string& fn = file_->Filename();
  auto findAttr = [&](std::string_view n) -> const AttributeSchema* {
    for (const auto& a : schema.Attributes) {
      if (a.Name == n) return &a;
    }
    return nullptr;
  };
  auto findBlock = [&](std::string_view n) -> const BlockSchema* {
    for (const auto& b : schema.Blocks) {
      if (b.Type == n) return &b;
    }
    return nullptr;
  };
  out.Blocks.reserve(items_.size());
  // Items are taken in file order. Anything the schema does not name is reported and skipped. The
  // hint is added when the name matches the other kind of item, for example an argument written as
  // a block.
  for (const Item& item : items_) {
    if (item.attr) {
      const NativeAttr* a = item.attr;
      if (!findAttr(a->name)) {
        std::string detail = fmt::format("An argument named {} is not expected here.", base::Quote(a->name));
        if (findBlock(a->name))
          detail += fmt::format(" Did you mean to define a block of type {}?", base::Quote(a->name));
        diags.push_back(MakeDiag(fn, a->nameRange, "Unsupported argument", detail));
        continue;
      }
      // Only the first definition of a name is kept.
      if (out.Find(a->name)) continue;  // a redefinition, already reported by the parser
      out.Attributes.push_back(Attribute{a->name, &a->expr, a->nameRange, a->range});
      continue;
    }
    const NativeBlock* b = item.block;
    const BlockSchema* bs = findBlock(b->type);
    if (!bs) {
      std::string detail = fmt::format("Blocks of type {} are not expected here.", base::Quote(b->type));
      if (findAttr(b->type)) {
        detail += fmt::format(" Did you mean to define argument {}? If so, use the equals sign to assign it a value.",
                              base::Quote(b->type));
      }
      diags.push_back(MakeDiag(fn, b->typeRange, "Unsupported block type", detail));
      continue;
    }
    size_t want = bs->LabelNames.size();
    // When labels are missing, the diagnostic names the first absent label and points at the
    // opening brace. With labels (type, name) and only one label given, the summary is "Missing
    // name for ..." and the block is dropped.
    if (b->labels.size() < want) {
      diags.push_back(MakeDiag(fn, b->openBrace,
                               fmt::format("Missing {} for {}", bs->LabelNames[b->labels.size()], b->type),
                               fmt::format("All {} blocks must have {} labels ({}).", b->type, want, labelList(*bs))));
      continue;
    }
    if (b->labels.size() > want) {
      // `labelRanges[want]` is the first extra label. With one expected label and three given, the
      // diagnostic points at the second label.
      SrcRange at = b->labelRanges[want];
      diags.push_back(MakeDiag(
          fn, at, fmt::format("Extraneous label for {}", b->type),
          want == 0 ? fmt::format("No labels are expected for {} blocks.", b->type)
                    : fmt::format("Only {} labels ({}) are expected for {} blocks.", want, labelList(*bs), b->type)));
      continue;
    }
    // DefRange runs from the type to the last label, or covers only the type when the block has no
    // labels.
    SrcRange def = b->typeRange;
    if (!b->labelRanges.empty()) def = Join(def, b->labelRanges.back());
    out.Blocks.push_back(Block{b->type, std::vector<std::string_view>(b->labels.begin(), b->labels.end()),
                               std::vector<SrcRange>(b->labelRanges.begin(), b->labelRanges.end()), b->typeRange, def,
                               b->body});
  }
  for (const auto& a : schema.Attributes) {
    // Missing required attributes are reported at `missing_`, since there is nothing in the body
    // to point at.
    if (a.Required && !out.Find(a.Name)) {
      diags.push_back(
          MakeDiag(fn, missing_, "Missing required argument",
                   fmt::format("The argument {} is required, but no definition was found.", base::Quote(a.Name))));
    }
  }
  // Present attributes in schema order.
  std::vector<Attribute> ordered;
  // `out.Attributes` is still in file order at this point. Rebuilding it by walking the schema
  // gives schema order, and because earlier duplicates were skipped, each name appears at most
  // once.
  for (const auto& s : schema.Attributes) {
    if (const Attribute* a = out.Find(s.Name)) ordered.push_back(*a);
  }
  out.Attributes = std::move(ordered);
  return out;
}

}  // namespace hcl::native
