// Shared helpers of the HCL toolkit tests.
#pragma once

#include <string>

#include "config/hcl/body.h"

namespace hcltest {

// Every diagnostic's text, one a line.
inline std::string DiagText(const hcl::Diags& d) {
  std::string out;
  for (const auto& x : d) out += x.Text() + "\n";
  return out;
}

// A compact rendering of a value: 1000, "text", true, null, [1, "a"],
// {a = 1}, list("a"), map(a = "b"), unknown.
inline std::string Show(const hcl::Value& v) {
  using K = hcl::Value::Kind;
  switch (v.kind()) {
    case K::Unknown: return "unknown";
    case K::Null: return "null";
    case K::Bool: return v.AsBool() ? "true" : "false";
    case K::Number: return v.AsNumber().String();
    case K::String: return "\"" + v.AsString() + "\"";
    case K::Tuple:
    case K::List: {
      std::string out = v.kind() == K::Tuple ? "[" : "list(";
      for (size_t i = 0; i < v.AsElems().size(); ++i) out += (i ? ", " : "") + Show(v.AsElems()[i]);
      return out + (v.kind() == K::Tuple ? "]" : ")");
    }
    case K::Object:
    case K::Map: {
      std::string out = v.kind() == K::Object ? "{" : "map(";
      bool first = true;
      for (const auto& [k, e] : v.AsAttrs()) {
        out += (first ? "" : ", ") + k + " = " + Show(e);
        first = false;
      }
      return out + (v.kind() == K::Object ? "}" : ")");
    }
  }
  return "?";
}

struct Eval {
  hcl::Value value;
  hcl::Diags diags;  // parse diagnostics, then evaluation diagnostics
};

// Evaluates the value of attribute "x" of a native source.
inline Eval EvalAttr(const std::string& src, bool json = false) {
  Eval out;
  auto parsed = json ? hcl::ParseJSON(src, "t") : hcl::ParseNative(src, "t");
  out.diags = parsed.Diagnostics;
  if (hcl::HasErrors(out.diags) || !parsed.Parsed->Body()) return out;
  hcl::BodySchema schema{{{"x", true}}, {}};
  auto content = parsed.Parsed->Body()->Content(schema, out.diags);
  if (const hcl::Attribute* a = content.Find("x")) out.value = a->Expr->Evaluate(out.diags);
  return out;
}

inline Eval EvalExpr(const std::string& expr) { return EvalAttr("x = " + expr + "\n"); }

}  // namespace hcltest
