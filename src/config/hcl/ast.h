// The syntax tree of the native syntax. Nodes live in the file's arena.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "config/hcl/body.h"

namespace hcl::native {

enum class Kind : uint8_t {
  Null,
  True,
  False,
  Number,        // text: the literal
  String,        // text: the decoded string
  Template,      // list: parts (String nodes and expressions, If, For)
  TemplateWrap,  // a: the only interpolation of a template
  TemplateIf,    // a: condition, b: then (Template), c: else (Template or null)
  TemplateFor,   // text: key name or empty, text2: value name, a: collection, b: body (Template)
  Tuple,         // list: elements
  Object,        // list: pairs of key, value
  Variable,      // text: name; steps: static traversal after it
  Call,          // text: name; list: arguments; flag: final argument expanded
  Index,         // a: collection, b: key; range2: the brackets
  GetAttr,       // a: object, text: name; range2: ".name"
  Splat,         // a: source, b: expression per element (or null); flag: full splat
  SplatItem,     // the element a splat is working on
  Unary,         // op, a
  Binary,        // op, a, b; range2: the operator
  Conditional,   // a ? b : c
  For,  // text: key, text2: value, a: collection, b: key/element, c: value (object), d: condition; flag: object, flag2:
        // grouping
  Paren,  // a
};

enum class Op : uint8_t {
  None,
  Or,
  And,
  Eq,
  NotEq,
  Less,
  LessEq,
  Greater,
  GreaterEq,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Neg,
  Not
};

struct Node;

struct Step {
  bool index = false;     // legacy index ".0"; otherwise attribute access
  std::string_view text;  // attribute name or index digits
  SrcRange range;
};

struct Node {
  Kind kind = Kind::Null;
  Op op = Op::None;
  bool flag = false;
  bool flag2 = false;
  uint16_t depth = 1;
  SrcRange range;
  SrcRange range2;
  std::string_view text;
  std::string_view text2;
  const Node* a = nullptr;
  const Node* b = nullptr;
  const Node* c = nullptr;
  const Node* d = nullptr;
  std::span<const Node* const> list;
  std::span<const Step> steps;
};

class NativeExpr final : public Expression {
 public:
  NativeExpr(const File* file, const Node* node) : file_(file), node_(node) {}
  Value Evaluate(Diags& diags) const override;
  SrcRange Range() const override { return node_->range; }
  const Node* Root() const { return node_; }

 private:
  const File* file_;
  const Node* node_;
};

struct NativeAttr {
  std::string_view name;
  SrcRange nameRange;
  SrcRange range;
  NativeExpr expr;
};

class NativeBody;

struct NativeBlock {
  std::string_view type;
  SrcRange typeRange;
  std::span<const std::string_view> labels;
  std::span<const SrcRange> labelRanges;
  SrcRange openBrace;
  const NativeBody* body;
};

struct Item {
  const NativeAttr* attr = nullptr;
  const NativeBlock* block = nullptr;
};

class NativeBody final : public Body {
 public:
  NativeBody(const File* file, std::span<const Item> items, SrcRange range, SrcRange missing)
      : file_(file), items_(items), range_(range), missing_(missing) {}
  BodyContent Content(const BodySchema& schema, Diags& diags) const override;
  SrcRange MissingItemRange() const override { return missing_; }
  std::span<const Item> Items() const { return items_; }

 private:
  const File* file_;
  std::span<const Item> items_;
  SrcRange range_;
  SrcRange missing_;
};

}  // namespace hcl::native
