// Conformance cases written from the language documents alone: each row is a
// source and the result those documents give for it. They cover corners the
// production tests do not: precedence and typing corners, strip markers in
// every position, heredoc closing rules, splats on non-sequences, for-expression
// keys and grouping, Unicode normalization, JSON block nesting, conversions,
// decoding, and diagnostic positions in multi-byte text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/decode.h"
#include "hcl/helpers.h"

namespace {

using hcltest::EvalAttr;
using hcltest::Show;

// One row of a table: src is a whole file for CheckFiles, or a bare expression that CheckExprs
// wraps into an attribute "x".
struct Case {
  std::string src;
  // The rendered value, or "error" / "error: <summary>" for an error diagnostic.
  std::string want;
};

// Reports the first error-severity diagnostic in list order and ignores warnings. EvalAttr lists
// parse diagnostics before evaluation ones, so a parse error outranks any evaluation error. The
// value is rendered with Show only when no error exists.
std::string Outcome(const hcltest::Eval& r) {
  for (const auto& d : r.diags) {
    if (d.Severity == hcl::Severity::Error) return "error: " + d.Summary;
  }
  return Show(r.value);
}

// A plain "error" want accepts any error summary: rfind with position 0 only tests whether got
// starts with "error: ". Any other want must match exactly, so "error: Unterminated heredoc" also
// checks the summary text. A rendered string value always starts with a quote, so it can never
// pass as an error.
void ExpectOutcome(const std::string& got, const std::string& want, const std::string& src) {
  if (want == "error") {
    EXPECT_EQ(got.rfind("error: ", 0), 0u) << src << "\n  got " << got;
  } else {
    EXPECT_EQ(got, want) << src;
  }
}

// Whole native files (or JSON files) whose attribute "x" is evaluated.
void CheckFiles(const std::vector<Case>& cases, bool json = false) {
  // The json flag makes EvalAttr parse with ParseJSON instead of the native parser. Each source
  // must define "x" itself.
  for (const auto& c : cases) ExpectOutcome(Outcome(EvalAttr(c.src, json)), c.want, c.src);
}

// Native expressions.
void CheckExprs(const std::vector<Case>& cases) {
  // The trailing newline ends the attribute. For example, "1 < 2 < 3" is evaluated as the file "x
  // = 1 < 2 < 3\n".
  for (const auto& c : cases) ExpectOutcome(Outcome(EvalAttr("x = " + c.src + "\n")), c.want, c.src);
}

TEST(Conformance, Lexical) {
  // The expectations here are that newlines inside brackets and parentheses are skipped, while a
  // newline after a trailing operator or before a dot ends the attribute. A dash followed by a
  // digit continues an identifier, so only spacing turns "a-1" into a subtraction.
  CheckFiles({
      {"x = 1 // comment at the end of the file", "1"},
      {"x = 1 /* an inline comment\n over lines */\n", "1"},
      {"x = [1, # one\n 2 // two\n]\n", "[1, 2]"},
      {"x = (\n# c\n1)\n", "1"},
      {"x = [\r\n1,\r\n2\r\n]\r\n", "[1, 2]"},
      {"x\t=\t1\n", "1"},
      {"x = (\n1\n+\n2\n)\n", "3"},
      {"x = 1 +\n2\n", "error"},
      {"x = {a-b = 1}.a-b\n", "1"},
      {"x = {a = 5}.a-1\n", "error"},  // "a-1" is one identifier
      {"x = {a = 5}.a - 1\n", "4"},
      {"x = {a = 1}\n.a\n", "error"},
  });
}

TEST(Conformance, NumbersAndStrings) {
  // Arithmetic is expected to be exact in decimal: 0.1 + 0.2 equals 0.3, and 1 / 3 * 3 gives 1. An
  // integral float such as 1.0 indexes a tuple, while hexadecimal and a trailing dot are rejected.
  CheckExprs({
      {"007", "7"},
      {"25e-1", "2.5"},
      {"0.1 + 0.2 == 0.3", "true"},
      {"1 / 3 * 3", "1"},
      {"1 - 0.9", "0.1"},
      {"[1, 2][1.0]", "2"},
      {"1.", "error"},
      {"0x10", "error"},
      {R"("\U1234")", "error"},
      {R"("$$")", "\"$$\""},
      {R"("100%")", "\"100%\""},
      {R"("")", "\"\""},
  });
}

TEST(Conformance, TemplatesAndStripMarkers) {
  // A template that is only one interpolation yields the inner value unconverted, so "${[1]}"
  // gives a tuple. Any literal text, even text that strip markers reduce to nothing, keeps the
  // result a string. Strip markers remove all Unicode whitespace on their side. A for directive
  // over an object visits keys in sorted order, which is why {b = 1, a = 2} renders "a2b1".
  CheckExprs({
      {R"("${[1]}")", "[1]"},
      {R"("${null}")", "null"},
      {R"("${~ 1 ~}")", "1"},
      {R"(" ${~ 1 ~} ")", "\"1\""},  // stripped literals still stop the unwrapping
      {R"("%{if true}${1}%{endif}")", "\"1\""},
      {R"("a${{}}")", "error"},
      {R"("a ${1~} b")", "\"a 1b\""},
      {R"("a  ${~1} b")", "\"a1 b\""},
      {"\"a\xc2\xa0${~1}\"", "\"a1\""},  // no-break space is a Unicode space
      {R"("x %{~ if true ~} y %{~ else ~} n %{~ endif ~} z")", "\"xyz\""},
      {R"("x %{~ if false ~} y %{~ else ~} n %{~ endif ~} z")", "\"xnz\""},
      {R"("x %{ if false ~} y %{~ else } n %{ endif } z")", "\"x  n  z\""},
      {R"("%{if "true"}y%{endif}")", "\"y\""},
      {R"("%{if null}y%{endif}")", "error"},
      {R"("%{for i, v in ["a", "b"]}${i}=${v};%{endfor}")", "\"0=a;1=b;\""},
      {R"("%{for k, v in {b = 1, a = 2}}${k}${v}%{endfor}")", "\"a2b1\""},
      {R"("%{ for v in [1, 2] } ${v} %{ endfor }")", "\" 1  2 \""},
      {R"("%{for v in [1, 2]}${v}%{if v == 1},%{endif}%{endfor}")", "\"1,2\""},
      {R"("%{ for v in [] }x%{ endfor }")", "\"\""},
      {R"("%{for v in 1}x%{endfor}")", "error"},
      {R"("%{for v in [[1]]}${v}%{endfor}")", "error"},
      {R"("%{ if true }a%{ else }b%{ else }c%{ endif }")", "error"},
      {R"("%{else}")", "error"},
      {R"("${}")", "error"},
      {"\"${\n1\n}\"", "1"},
      {R"("${1 /* c */}")", "1"},
  });
}

TEST(Conformance, Heredocs) {
  // In the <<- form, the smallest leading indentation among lines is removed, with a tab counting
  // as one column. For "    a\n  b" the minimum is 2, leaving "  a\nb". Directive lines count
  // toward that minimum and keep their own line ends unless ~ strips them.
  CheckFiles({
      {"x = <<EOT\n${1}\nEOT\n", "\"1\n\""},     // the line end keeps it a string
      {"x = <<EOT\n  a\n  EOT\n", "\"  a\n\""},  // an indented marker closes it; the text stays as written
      {"x = <<EOT\na\n\t EOT\n", "\"a\n\""},
      {"x = <<EOT\n  a EOT\nEOT\n", "\"  a EOT\n\""},
      {"x = <<-EOT\n\ta\n\t\tb\n\tEOT\n", "\"a\n\tb\n\""},  // a tab is one column of indentation
      {"x = <<-EOT\n\t  a\n  b\nEOT\n", "\" a\nb\n\""},
      {"x = <<EOT\nEOTX\nEOT\n", "\"EOTX\n\""},
      {"x = <<END-OF-TEXT\na\nEND-OF-TEXT\n", "\"a\n\""},
      {"x = <<EOT\na\nEO\n", "error: Unterminated heredoc"},
      {"x = <<-EOT\n    a\n  b\nEOT\n", "\"  a\nb\n\""},
      {"x = <<-EOT\n  ${1}\n    a\n  EOT\n", "\"1\n  a\n\""},
      {"x = <<-EOT\n  %{ if true }\n  a\n  %{ endif }\n  EOT\n", "\"\na\n\n\""},
      {"x = <<-EOT\n  %{ if true ~}\n  a\n  %{ endif ~}\n  EOT\n", "\"a\n\""},
      {"x = <<EOT\na\n${~ 1}\nEOT\n", "\"a1\n\""},
      {"x = <<A\n${<<B\nx\nB\n}\nA\n", "\"x\n\n\""},
  });
}

TEST(Conformance, Operators) {
  // Strings that hold plain decimals convert for arithmetic ("1.5" * "2" is 3), and "1"/"0"
  // convert for logic. Equality never converts, so true differs from "true". Ordering operators
  // accept only numbers and do not chain.
  CheckExprs({
      {"12 / 3 * 2", "8"},
      {"-2 * 3", "-6"},
      {"!false == true", "true"},
      {"1 < 2 == true", "true"},
      {"false && true || true", "true"},
      {"1 < 2 < 3", "error"},
      {"\"1.5\" * \"2\"", "3"},
      {"\"1e3\" + 0", "error"},  // no exponent when a string becomes a number
      {"true + 1", "error"},
      {"[1] + 1", "error"},
      {"-\"2\"", "-2"},
      {"-true", "error"},
      {"true == \"true\"", "false"},
      {"[1] == [\"1\"]", "false"},
      {"{a = 1} == {a = 1, b = 2}", "false"},
      {"{} == {}", "true"},
      {"[] == {}", "false"},
      {"null == false", "false"},
      {"\"b\" < \"a\"", "error"},
      {"true < false", "error"},
      {"\"1\" && \"0\"", "false"},
      {"null && true", "error"},
      // Strings equal under Unicode normalization form C are equal.
      {"\"\\u00e9\" == \"e\\u0301\"", "true"},
      {"\"e${\"\\u0301\"}\" == \"\\u00e9\"", "true"},
  });
}

TEST(Conformance, Conditional) {
  // Only the chosen branch is evaluated for errors. Both result types are unified: [1] with ["a"]
  // becomes ["1"], and object results take the union of attributes with null for the absent ones.
  CheckExprs({
      {"\"0\" ? 1 : 2", "2"},
      {"true ? 1 : 1 / 0", "1"},  // the other result's errors are not reported
      {"false ? 1 / 0 : 2", "2"},
      {"true ? 1 : [1]", "error"},
      {"true ? false ? 1 : 2 : 3", "2"},
      {"true ? [1] : [\"a\"]", "[\"1\"]"},
      {"true ? {a = 1} : {b = \"x\"}", "{a = 1, b = null}"},
      {"false ? {a = 1} : null", "null"},
  });
}

TEST(Conformance, IndexAndAttributes) {
  // An index must be a whole number within range. Map keys are strings, so a number index such as
  // 1 is converted to "1". The legacy ".N" form behaves as the same index.
  CheckExprs({
      {"[1, 2][0.5]", "error"},
      {"[1, 2][true]", "error"},
      {"[1, 2][null]", "error"},
      {"[1, 2][\n1\n]", "2"},
      {"{\"1\" = \"x\"}[1]", "\"x\""},
      {"{a = 1}[[\"a\"]]", "error"},
      {"\"abc\".a", "error"},
      {"null.a", "error"},
      {"{a = [1, 2]}.a.1", "2"},
      {"[[1, 2]].0[1]", "2"},
      {"[10, 20].2", "error"},
      {"{0 = \"z\"}.0", "\"z\""},  // the legacy index is an index, converted to a key
      {"[1][1e100]", "error"},
  });
}

TEST(Conformance, Collections) {
  // Keys are converted to strings and rendered in sorted order. A leading "for" key is read as the
  // start of a for expression, which is an error, while a later "for" is an ordinary key. Keys
  // equal under normalization collapse, and the last one wins ({é = 2}).
  CheckExprs({
      {"{(1) = 2}", "{1 = 2}"},
      {"{true = 1, null = 2}", "{null = 2, true = 1}"},
      {"{baz = 2, for = 1}", "{baz = 2, for = 1}"},
      {"{for = 1, baz = 2}", "error"},
      {"{true ? \"a\" : \"b\" = 1}", "{a = 1}"},
      {"{\"${\"a\"}b\" = 1}", "{ab = 1}"},
      {"[null, [], {}]", "[null, [], {}]"},
      {"{a = 1,, b = 2}", "error"},
      {"{\"\\u00e9\" = 1, \"e\\u0301\" = 2}", "{\u00e9 = 2}"},
  });
}

TEST(Conformance, Splats) {
  // A non-sequence operand is wrapped in a one-element tuple, and null becomes an empty tuple. The
  // full splat [*] applies every following attribute or index to each element. The attribute-only
  // .* applies only attributes per element and leaves a later index to act on the whole result, so
  // [[1, 2], [3, 4]].*[0] gives [1, 2].
  CheckExprs({
      {"[{a = {b = 1}}].*.a.b", "[1]"},
      {"{a = 1}[*].a", "[1]"},
      {"(5)[*]", "[5]"},
      {"5.*", "[5]"},
      {"\"s\".*", "[\"s\"]"},
      {"{a = 1}.*", "[{a = 1}]"},
      {"null.*.a", "[]"},
      {"null[*].a[0]", "[]"},
      {"[][*].a", "[]"},
      {"[[1, 2], [3, 4]][*][0]", "[1, 3]"},
      {"[[1, 2], [3, 4]].*[0]", "[1, 2]"},  // the index applies to the result
      {"[{a = [1, 2]}][*].a.0", "[1]"},
      {"[{a = 1}].*.a.0", "1"},
      {"[{a = 1}, {b = 2}][*].a", "error"},
      {"{a = [1, 2]}.a[*]", "[1, 2]"},
  });
}

TEST(Conformance, ForExpressions) {
  // Object sources are visited in key order. A "..." result groups values per key into tuples.
  // Without grouping, a repeated key is an error, including keys that are only equal after
  // normalization. Null keys and non-collection sources are rejected.
  CheckExprs({
      {"[for v in {b = 1, a = 2}: v]", "[2, 1]"},
      {"[for i, v in {a = 1}: i]", "[\"a\"]"},
      {"{for v in [1, 2]: v => v}", "{1 = 1, 2 = 2}"},
      {"{for v in [1, \"1\"]: v => v}", "error"},
      {"{for v in [\"\\u00e9\", \"e\\u0301\"]: v => 1}", "error"},
      {"{for v in [1, 2, 3]: v % 2 => v...}", "{0 = [2], 1 = [1, 3]}"},
      {"{for v in [\"a\", \"b\", \"a\"]: v => v... if v != \"b\"}", "{a = [\"a\", \"a\"]}"},
      {"{for k, v in {a = 1, b = -1}: k => v if v > 0}", "{a = 1}"},
      {"[for v in [1]: [for v in [2]: v]]", "[[2]]"},
      {"[for v in []: v]", "[]"},
      {"{for v in []: v => v}", "{}"},
      {"[for v in [1]: v if \"true\"]", "[1]"},
      {"[for v in [1]: v if null]", "error"},
      {"[for v in \"ab\": v]", "error"},
      {"{for v in [null]: v => 1}", "error"},
      {"[for v in [1]: v][0] + v", "error: Variables not allowed"},
      {"[for v in [1] v]", "error"},
      {"[for v in [1]: v => v]", "error"},
      {"[for v in [1]: v...]", "error"},
      {"foo(\n1,\n2\n)", "error: Function calls not allowed"},
  });
}

TEST(Conformance, JSONExpressionsAndBodies) {
  // JSON numbers keep full precision, so 1e400 renders as 1 followed by 400 zeros. "//" properties
  // are skipped. A top-level array merges its objects, so "x" in two elements is a duplicate. The
  // grammar is strict: no leading dots or plus signs, no comments, and no raw tabs in strings.
  CheckFiles(
      {
          {R"({"x": 0.1})", "0.1"},
          {R"({"x": 1.0})", "1"},
          {R"({"x": 1e400})", "1" + std::string(400, '0')},
          {R"({"//": "comment", "x": 1})", "1"},
          {R"([{"x": 1}])", "1"},
          {R"([{"//": 0}, {"x": 2}])", "2"},
          {R"([{"x": 1}, 2])", "error"},
          {R"([{"x": 1}, {"x": 2}])", "error: Duplicate argument"},
          {R"({"x": .5})", "error"},
          {R"({"x": +1})", "error"},
          {R"({"x": -01})", "error"},
          {R"({"x": 1e})", "error"},
          {R"({'x': 1})", "error"},
          {R"({"x": 1} // c)", "error"},
          {"{\"x\":\f1}", "error"},
          {"{\"x\": \"a\tb\"}", "error"},
          {"\n{\"x\"  :\n 2 }\n", "2"},
      },
      true);
}

// Bodies with a block type "b" of `labels` labels whose body may have an
// attribute "a" and blocks "c", rendered as b(l1,l2){a=1;c} per block.
std::string Blocks(const std::string& src, bool json, int labels) {
  // Parse diagnostics and schema diagnostics share one list, and the first error in it decides the
  // result.
  auto parsed = json ? hcl::ParseJSON(src, "t") : hcl::ParseNative(src, "t");
  hcl::Diags diags = parsed.Diagnostics;
  std::string out;
  // When parsing fails, no blocks are rendered and only the diagnostics decide the outcome.
  if (!hcl::HasErrors(diags) && parsed.Parsed->Body()) {
    std::vector<std::string_view> names;
    // Label names are "n" and then "m" for every later position; for example, labels = 2 gives
    // {"n", "m"}.
    for (int i = 0; i < labels; ++i) names.push_back(i ? "m" : "n");
    hcl::BodySchema schema{{}, {{"b", names}}};
    // Inner bodies accept attribute "a", declared with the flag false unlike EvalAttr's "x", and
    // blocks "c" with no labels.
    hcl::BodySchema inner{{{"a", false}}, {{"c", {}}}};
    for (const auto& b : parsed.Parsed->Body()->Content(schema, diags).Blocks) {
      out += "b(";
      for (size_t i = 0; i < b.Labels.size(); ++i) out += (i ? "," : "") + std::string(b.Labels[i]);
      out += "){";
      auto c = b.Body->Content(inner, diags);
      // "a" is evaluated into the shared diags, so its evaluation errors also turn the result into
      // an error.
      if (const auto* a = c.Find("a")) out += "a=" + Show(a->Expr->Evaluate(diags));
      // Nested c blocks are only counted, one ";c" each; their contents are not read.
      for (size_t i = 0; i < c.Blocks.size(); ++i) out += ";c";
      out += "}";
    }
  }
  // Checked after rendering, so any partial output is dropped whenever an error was recorded
  // anywhere.
  for (const auto& d : diags) {
    if (d.Severity == hcl::Severity::Error) return "error: " + d.Summary;
  }
  return out;
}

struct BlockCase {
  std::string src;
  // The number of labels the schema demands of each "b" block.
  int labels;
  std::string want;
};

TEST(Conformance, NativeBlocks) {
  // The expectations are that a block opened and closed on one line may hold one attribute, while
  // splitting it so that only one brace shares a line with the attribute is an error, as is a
  // second block on the same line. Labels may be quoted strings, which are unescaped, or bare
  // identifiers, and the label count must match exactly.
  BlockCase cases[] = {
      {"b {\n}\n", 0, "b(){}"},
      {"b {} ", 0, "b(){}"},
      {"b { a = [\n1\n] }\n", 0, "b(){a=[1]}"},
      {"b \"a\\tb\" \"\\u00e9\" {}\n", 2, "b(a\tb,\u00e9){}"},
      {"b my-label \"x\" {}\n", 2, "b(my-label,x){}"},
      {"b \"x\" {}\nb \"x\" {}\n", 1, "b(x){}b(x){}"},
      {"b {}\n", 1, "error"},
      {"b x y {}\n", 1, "error"},
      {"b { a = 1\n}\n", 0, "error"},
      {"b {\n a = 1 }\n", 0, "error"},
      {"b { a = 1 } b {}\n", 0, "error"},
  };
  for (const auto& c : cases) ExpectOutcome(Blocks(c.src, false, c.labels), c.want, c.src);
}

TEST(Conformance, JSONBlocks) {
  // Each nesting level of JSON objects supplies one label, and an array at any level yields one
  // block per element. Repeated property names yield separate blocks in source order, and an empty
  // array yields no blocks. JSON strings stay literal, so "${x}" is a label and a value as
  // written. Too few nesting levels, or non-object elements, are errors.
  BlockCase cases[] = {
      {R"({"b": []})", 0, ""},
      {R"({"b": {"a": 1}, "b": {"a": 2}})", 0, "b(){a=1}b(){a=2}"},
      {R"({"b": {"//": "note", "a": 1, "c": {}}})", 0, "b(){a=1;c}"},
      {R"({"b": {"c": [{}, {}]}})", 0, "b(){;c;c}"},
      {R"({"b": [{"x": {}}, {"y": {}}]})", 1, "b(x){}b(y){}"},
      {R"({"b": {"bar": {"baz": {"a": 1}, "boz": {"a": 2}}, "boz": {"baz": [{"a": 3}, {"a": 4}]}}})", 2,
       "b(bar,baz){a=1}b(bar,boz){a=2}b(boz,baz){a=3}b(boz,baz){a=4}"},
      {R"({"b": {"bar": {"baz": {"a": 1}}, "bar": {"baz": {"a": 2}}}})", 2, "b(bar,baz){a=1}b(bar,baz){a=2}"},
      {R"({"b": [{"bar": {"baz": {"a": 1}}}, {"bar": {"baz": [{"a": 2}]}}]})", 2, "b(bar,baz){a=1}b(bar,baz){a=2}"},
      {R"({"b": {"${x}": {"a": "${y}"}}})", 1, "b(${x}){a=\"${y}\"}"},
      {R"([{"b": {}}, {"b": {}}])", 0, "b(){}b(){}"},
      {R"({"b": {"a": 1}})", 1, "error"},
      {R"({"b": [1]})", 0, "error"},
      {R"({"b": {"x": [1]}})", 1, "error"},
      {R"({"b": {"zz": 1}})", 0, "error"},
  };
  for (const auto& c : cases) ExpectOutcome(Blocks(c.src, true, c.labels), c.want, c.src);
}

TEST(Conformance, Conversions) {
  using T = hcl::Type;
  // Convert returns an empty result on failure, which the check renders as "error". Numbers become
  // their shortest decimal text (1e3 gives "1000"). Strings become numbers only when they are
  // plain decimals. Lists keep null elements, tuples need the exact length, and object targets
  // fill absent attributes with null.
  struct {
    const char* expr;
    T type;
    const char* want;
  } cases[] = {
      {"1.5", T::String(), "\"1.5\""},
      {"1e3", T::String(), "\"1000\""},
      {"-0.25", T::String(), "\"-0.25\""},
      {"[1]", T::String(), "error"},
      {"\"True\"", T::Bool(), "error"},
      {"\"12\"", T::Number(), "12"},
      {"\"-3\"", T::Number(), "-3"},
      {"\" 1\"", T::Number(), "error"},
      {"\"\"", T::Number(), "error"},
      {"\"0x10\"", T::Number(), "error"},
      {"true", T::Number(), "error"},
      {"[1, null]", T::List(T::String()), "list(\"1\", null)"},
      {"[]", T::List(T::String()), "list()"},
      {"{a = []}", T::Map(T::String()), "error"},
      {"[\"1\", 2]", T::List(T::Number()), "list(1, 2)"},
      {"[\"x\"]", T::List(T::Number()), "error"},
      {"[1, 2]", T::Tuple({T::String(), T::Number()}), "[\"1\", 2]"},
      {"[1]", T::Tuple({T::String(), T::Number()}), "error"},
      {"{a = 1}", T::Object({{"a", T::String()}, {"b", T::Number()}}), "{a = \"1\", b = null}"},
      {"{a = 1}", T::Dynamic(), "{a = 1}"},
  };
  // Each expression must first evaluate without errors, so any "error" outcome comes from Convert
  // alone.
  for (const auto& c : cases) {
    auto r = EvalAttr(std::string("x = ") + c.expr + "\n");
    ASSERT_FALSE(hcl::HasErrors(r.diags)) << c.expr;
    auto v = hcl::Convert(r.value, c.type);
    EXPECT_EQ(v ? Show(*v) : "error", c.want) << c.expr << " to " << c.type.FriendlyName();
  }
}

TEST(Conformance, Decoding) {
  using config::Syntax;
  // Numbers, bools and mixed lists decode into strings (1.5 gives "1.5"; [\"a\", 1, true] gives
  // three strings). A null host reads as an empty string, and a null config leaves the optional
  // map empty.
  auto native = config::DecodeHCL(
      "display d {\n type = \"t\"\n size = 128\n rotate = 1.5\n host = null\n}\n"
      "page p {\n visual = [\"a\", 1, true]\n}\n"
      "visual v {\n type = \"t\"\n config = null\n}\n",
      "f", Syntax::Native);
  ASSERT_TRUE(native) << native.error().Message();
  EXPECT_EQ(native->Display.at(0).Rotate, "1.5");
  EXPECT_EQ(native->Display.at(0).Host, "");
  EXPECT_EQ(native->Page.at(0).Visual, (std::vector<std::string>{"a", "1", "true"}));
  EXPECT_FALSE(native->Visual.at(0).Config);

  auto json =
      config::DecodeHCL(R"({"visual": {"v": {"type": "a", "config": {"k": 1, "//": "c"}}}})", "f", Syntax::JSON);
  ASSERT_TRUE(json) << json.error().Message();
  // Unlike at body level, a "//" key inside a config map is kept as an ordinary entry.
  EXPECT_EQ(*json->Visual.at(0).Config, (std::map<std::string, std::string>{{"//", "c"}, {"k", "1"}}));

  struct {
    Syntax syntax;
    const char* src;
    const char* summary;
  } errors[] = {
      {Syntax::Native, "page p {\n visual = [null]\n}\n", "Incorrect attribute value type"},
      {Syntax::Native, "visual v {\n type = \"t\"\n config = {c = null}\n}\n", "Incorrect attribute value type"},
      {Syntax::JSON, R"({"page": {"p": {"visual": [], "action": [{"rotary_cw": "n"}, {"rotary_ccw": "p"}]}}})",
       "Duplicate action block"},
  };
  // Null list elements and null map values are rejected. Action blocks from separate JSON array
  // elements still count as duplicates.
  for (const auto& e : errors) {
    auto r = config::DecodeHCL(e.src, "f", e.syntax);
    ASSERT_FALSE(r) << e.src;
    // The assertion requires the error to carry an hcl::Diagnostics list, and then compares the
    // summary of that list's first entry.
    const auto* list = base::As<hcl::Diagnostics>(r.error());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->List().at(0).Summary, e.summary) << e.src;
  }
}

// Positions count lines from 1, columns in characters from 1 (a tab is one),
// bytes from 0.
TEST(Conformance, DiagnosticPositions) {
  struct {
    const char* src;
    bool json;
    const char* range;
    int startByte, endByte;
  } cases[] = {
      {"x = [\n  \"日本\", foo]\n", false, "t:2,9-12", 18, 21},
      {"x = \"日本${bar}\"\n", false, "t:1,10-13", 13, 16},
      {"x =\t\tfoo\n", false, "t:1,6-9", 5, 8},
      {"x = <<EOT\nü ${foo}\nEOT\n", false, "t:2,5-8", 15, 18},
      {"x = \"é\" + 1\n", false, "t:1,5-8", 4, 8},
      {"{\"x\": \"日本\", \"é\": 1}", true, "t:1,13-16", 16, 20},
  };
  // Only the first diagnostic's Subject range is compared, both as text and as byte offsets.
  for (const auto& c : cases) {
    auto r = EvalAttr(c.src, c.json);
    ASSERT_FALSE(r.diags.empty()) << c.src;
    ASSERT_TRUE(r.diags[0].Subject) << c.src;
    EXPECT_EQ(r.diags[0].Subject->String(), c.range) << c.src;
    EXPECT_EQ(r.diags[0].Subject->Start.Byte, c.startByte) << c.src;
    EXPECT_EQ(r.diags[0].Subject->End.Byte, c.endByte) << c.src;
  }
  // Here the range points at the opening brace: "display \"日本\" " is 13 characters, so "{" is
  // column 14, regardless of byte length.
  auto missing = config::DecodeHCL("display \"日本\" {\n  type = \"t\"\n}\n", "f", config::Syntax::Native);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "f:1,14-15: Missing required argument; The argument \"size\" is required, but no definition was found.");
}

}  // namespace
