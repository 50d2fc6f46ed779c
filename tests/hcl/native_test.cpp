// The native syntax: grammar productions, operators, templates, heredocs,
// numbers and the diagnostics of the parser and the evaluator.
#include <gtest/gtest.h>

#include "hcl/helpers.h"

namespace {

using hcltest::DiagText;
using hcltest::EvalAttr;
using hcltest::EvalExpr;
using hcltest::Show;

// One row: an expression evaluated on its own by EvalExpr, with the text Show must print.
struct ValueCase {
  const char* expr;
  const char* want;
};

class ExpressionValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ExpressionValues, Evaluate) {
  auto r = EvalExpr(GetParam().expr);
  EXPECT_EQ(DiagText(r.diags), "") << GetParam().expr;
  EXPECT_EQ(Show(r.value), GetParam().want) << GetParam().expr;
}

INSTANTIATE_TEST_SUITE_P(
    Literals, ExpressionValues,
    ::testing::Values(ValueCase{"1", "1"}, ValueCase{"1e3", "1000"}, ValueCase{"1.5e-3", "0.0015"},
                      ValueCase{"2.50", "2.5"}, ValueCase{"1E+2", "100"}, ValueCase{"true", "true"},
                      ValueCase{"false", "false"}, ValueCase{"null", "null"},
                      ValueCase{"123456789012345678901234567890123456789", "123456789012345678901234567890123456789"},
                      ValueCase{"\"a\\tb\\\\c\\\"d\"", "\"a\tb\\c\"d\""}, ValueCase{"\"\\u00e9\\U0001F600\"", "\"é😀\""},
                      ValueCase{"\"\\n\\r\"", "\"\n\r\""}, ValueCase{"\"héllo\"", "\"héllo\""}));

// Trailing commas and newline separators are accepted, and keys print sorted. Keys may use = or :,
// be quoted, be a parenthesised expression, or be a number. A repeated literal key keeps the last
// value without a diagnostic, unlike the duplicate key in a for expression in the error table. A
// key named like a keyword stays reachable with .for.
INSTANTIATE_TEST_SUITE_P(Collections, ExpressionValues,
                         ::testing::Values(ValueCase{"[]", "[]"}, ValueCase{"[1, \"a\", true,]", "[1, \"a\", true]"},
                                           ValueCase{"[\n  1,\n  2\n]", "[1, 2]"}, ValueCase{"{}", "{}"},
                                           ValueCase{"{b = 1, a = 2}", "{a = 2, b = 1}"},
                                           ValueCase{"{\"x y\" = 1, z: 2}", "{x y = 1, z = 2}"},
                                           ValueCase{"{\n  a = 1\n  b = 2,\n}", "{a = 1, b = 2}"},
                                           ValueCase{"{(\"k\") = 1}", "{k = 1}"},
                                           ValueCase{"{1 = \"n\"}", "{1 = \"n\"}"},
                                           ValueCase{"{a = 1, a = 2}", "{a = 2}"},
                                           ValueCase{"{\"for\" = 1, baz = 2}.for", "1"}));

// Equal-precedence operators group to the left: 10 - 2 - 3 is 5, and 2 * 3 % 4 is 6 % 4 = 2. The
// remainder takes the dividend's sign (-7 % 3 is -1), and 0.1 + 0.2 must be exactly 0.3. Numeric
// strings convert for arithmetic and ordering, but == compares without converting, so 1 == "1" is
// false. && binds tighter than ||. A conditional with a number and a string yields the string "1",
// and the branch not taken (nope) is never evaluated.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExpressionValues,
    ::testing::Values(
        ValueCase{"1 + 2 * 3", "7"}, ValueCase{"(1 + 2) * 3", "9"}, ValueCase{"10 - 2 - 3", "5"},
        ValueCase{"8 / 2 / 2", "2"}, ValueCase{"2 * 3 % 4", "2"}, ValueCase{"7 / 2", "3.5"}, ValueCase{"-7 % 3", "-1"},
        ValueCase{"7.5 % 2", "1.5"}, ValueCase{"0.1 + 0.2", "0.3"}, ValueCase{"1 / 4", "0.25"}, ValueCase{"- -3", "3"},
        ValueCase{"-(2 + 3)", "-5"},
        ValueCase{"99999999999999999999 * 99999999999999999999", "9999999999999999999800000000000000000001"},
        ValueCase{"\"3\" + 4", "7"}, ValueCase{"\"-1.5\" * 2", "-3"}, ValueCase{"1 < 2", "true"},
        ValueCase{"2 <= 2", "true"}, ValueCase{"3 > 4", "false"}, ValueCase{"3 >= 4", "false"},
        ValueCase{"\"10\" > 9", "true"}, ValueCase{"1 == 1.0", "true"}, ValueCase{"1 == \"1\"", "false"},
        ValueCase{"\"a\" != \"b\"", "true"}, ValueCase{"[1, \"a\"] == [1, \"a\"]", "true"},
        ValueCase{"{a = 1} == {a = 2}", "false"}, ValueCase{"null == null", "true"}, ValueCase{"null == 1", "false"},
        ValueCase{"true && false || true", "true"}, ValueCase{"true || false && false", "true"},
        ValueCase{"!true", "false"}, ValueCase{"!\"false\"", "true"}, ValueCase{"\"true\" && true", "true"},
        ValueCase{"1 + 1 == 2 && 3 > 2", "true"}, ValueCase{"true ? 1 : 2", "1"}, ValueCase{"false ? 1 : 2", "2"},
        ValueCase{"true ? 1 : \"a\"", "\"1\""}, ValueCase{"false ? 1 : null", "null"},
        ValueCase{"1 > 2 ? \"x\" : 3 > 2 ? \"y\" : \"z\"", "\"y\""}, ValueCase{"true ? 1 : nope", "1"}));

// The string index "2" converts to a number, and .1 is the legacy index form. [*] applies
// everything after it to each element: [*].a[0] takes each a's first item, giving [1, 2]. .*
// applies only the attribute and then indexes the result: .*.a[0] yields [[1, 3], [2]][0], which
// is [1, 3]. A non-list value splats to a one-element list, and null splats to an empty one.
INSTANTIATE_TEST_SUITE_P(
    Access, ExpressionValues,
    ::testing::Values(ValueCase{"[1, 2, 3][1]", "2"}, ValueCase{"[1, 2, 3][\"2\"]", "3"},
                      ValueCase{"{a = 1}[\"a\"]", "1"}, ValueCase{"{a = {b = [5, 6]}}.a.b[1]", "6"},
                      ValueCase{"[10, 20].1", "20"}, ValueCase{"[[1, 2]][0][1]", "2"},
                      ValueCase{"[{a = 1}, {a = 2}][*].a", "[1, 2]"}, ValueCase{"[{a = 1}, {a = 2}].*.a", "[1, 2]"},
                      ValueCase{"[{a = [1]}, {a = [2]}][*].a[0]", "[1, 2]"},
                      ValueCase{"[{a = [1, 3]}, {a = [2]}].*.a[0]", "[1, 3]"}, ValueCase{"{a = 1}.*.a", "[1]"},
                      ValueCase{"null[*]", "[]"}, ValueCase{"\"s\"[*]", "[\"s\"]"}));

// List keys are 0-based indexes. With ..., repeated keys collect their values into lists (a gets
// [0, 1]). An object is walked in sorted key order, so {b = 1, a = 2} yields "a=2" first. The if
// clause drops items after the value is written, as in v if i < 2.
INSTANTIATE_TEST_SUITE_P(
    For, ExpressionValues,
    ::testing::Values(ValueCase{"[for v in [\"a\", \"b\"]: v]", "[\"a\", \"b\"]"},
                      ValueCase{"[for i, v in [\"a\", \"b\"]: i]", "[0, 1]"},
                      ValueCase{"{for i, v in [\"a\", \"b\"]: v => i}", "{a = 0, b = 1}"},
                      ValueCase{"{for i, v in [\"a\", \"a\", \"b\"]: v => i...}", "{a = [0, 1], b = [2]}"},
                      ValueCase{"[for i, v in [\"a\", \"b\", \"c\"]: v if i < 2]", "[\"a\", \"b\"]"},
                      ValueCase{"[for k, v in {b = 1, a = 2}: \"${k}=${v}\"]", "[\"a=2\", \"b=1\"]"},
                      ValueCase{"[for v in [1, 2]: [for w in [10, 20]: v * w]]", "[[10, 20], [20, 40]]"},
                      ValueCase{"[\n  for v in [1, 2]:\n  v\n]", "[1, 2]"},
                      ValueCase{"{for v in [\"x\"]: v => v if v != \"y\"}", "{x = \"x\"}"}));

// A template made of exactly one interpolation yields the value itself, so "${true}" is a bool and
// "${1e3}" is the number 1000. Any other part, even an interpolated empty string, makes a string.
// ~ strips the whitespace on its side of the marker, including across directives. $${ and %%{
// escape their sequences, while a lone $ or % stays literal.
INSTANTIATE_TEST_SUITE_P(
    Templates, ExpressionValues,
    ::testing::Values(
        ValueCase{"\"a${1 + 1}b\"", "\"a2b\""}, ValueCase{"\"${true}\"", "true"},
        ValueCase{"\"${\"${true}\"}\"", "true"}, ValueCase{"\"hello ${true}\"", "\"hello true\""},
        ValueCase{"\"${\"\"}${true}\"", "\"true\""}, ValueCase{"\"%{ for v in [true] }${v}%{ endfor }\"", "\"true\""},
        ValueCase{"\"${1e3}\"", "1000"}, ValueCase{"\"x${1e3}\"", "\"x1000\""},
        ValueCase{"\"${0.1 + 0.2}!\"", "\"0.3!\""}, ValueCase{"\"%{ if true }y%{ else }n%{ endif }\"", "\"y\""},
        ValueCase{"\"%{ if false }y%{ else }n%{ endif }\"", "\"n\""}, ValueCase{"\"%{ if false }y%{ endif }\"", "\"\""},
        ValueCase{"\"%{ for v in [1, 2] }${v},%{ endfor }\"", "\"1,2,\""},
        ValueCase{"\"%{ for k, v in {a = 1} }${k}:${v}%{ endfor }\"", "\"a:1\""},
        ValueCase{"\"hello ${~ \"world\" }\"", "\"helloworld\""},
        ValueCase{"\"%{ if true ~} hello %{~ endif }\"", "\"hello\""},
        ValueCase{"\"${\"hello\" ~}${\" world\"}\"", "\"hello world\""}, ValueCase{"\"a  ${~\"b\"~}  c\"", "\"abc\""},
        ValueCase{"\"$${x} %%{y} $ % $x\"", "\"${x} %{y} $ % $x\""}, ValueCase{"\"${ {a = \"b\"}.a }\"", "\"b\""},
        ValueCase{"\"%{ for v in [1, 2] ~}  ${v}%{ endfor }\"", "\"12\""}));

// <<- removes the smallest indent of the non-blank content lines. With "    a" and "      b" that
// is four spaces, giving "a\n  b". Blank lines and the indent of the closing marker do not lower
// it: the third row closes with two spaces yet still strips four. Backslash escapes stay literal
// in heredocs, but $${ still escapes. CRLF line ends are kept.
INSTANTIATE_TEST_SUITE_P(
    Heredocs, ExpressionValues,
    ::testing::Values(ValueCase{"<<EOT\nhello\n  world\nEOT\n", "\"hello\n  world\n\""},
                      ValueCase{"<<-EOT\n    a\n      b\n    EOT\n", "\"a\n  b\n\""},
                      ValueCase{"<<-EOT\n    a\n\n      b\n  EOT\n", "\"a\n\n  b\n\""},
                      ValueCase{"<<-EOT\n    x ${1 + 1}\n    ${\"y\"}\n  EOT\n", "\"x 2\ny\n\""},
                      ValueCase{"<<EOT\nno \\n escapes, $${x}\nEOT\n", "\"no \\n escapes, ${x}\n\""},
                      ValueCase{"<<EOT\n%{ for v in [1, 2] ~}\n${v}\n%{ endfor ~}\nEOT\n", "\"1\n2\n\""},
                      ValueCase{"<<EOT\r\nwin\r\nEOT\r\n", "\"win\r\n\""}, ValueCase{"<<EOT\nEOT\n", "\"\""},
                      ValueCase{"[<<EOT\nin a tuple\nEOT\n, 2]", "[\"in a tuple\n\", 2]"}));

TEST(NumberFormat, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"0", "0"}, {"0.000", "0"}, {"-0.5", "-0.5"}, {"100e-2", "1"}, {"1.25e1", "12.5"}, {"5e-5", "0.00005"}};
  for (const auto& c : cases) {
    auto n = hcl::Number::Parse(c.in, true, true);
    ASSERT_TRUE(n) << c.in;
    EXPECT_EQ(n->String(), c.want) << c.in;
  }
  // One third cannot be exact, so the result is checked only for its first digits and for being
  // longer than 150 characters, that is, division keeps many digits.
  auto third = hcl::Number(1).Div(hcl::Number(3));
  std::string s = third->String();
  EXPECT_EQ(s.substr(0, 6), "0.3333");
  EXPECT_GT(s.size(), 150u);
  // With the arguments (true, false), an exponent of 10000 is accepted and 10001 is refused.
  EXPECT_FALSE(hcl::Number::Parse("1e10001", true, false));
  EXPECT_TRUE(hcl::Number::Parse("1e10000", true, false));
  EXPECT_FALSE(hcl::Number::Parse("1e3", false, false));  // no exponent in string conversion
}

TEST(Conversion, Rules) {
  using hcl::Type;
  using hcl::Value;
  // Strings convert to bool only from "1" and "0", so "yes" and the number 1 are refused. A null
  // converts and still shows as null.
  EXPECT_EQ(Show(*hcl::Convert(Value::Bool(true), Type::String())), "\"true\"");
  EXPECT_EQ(Show(*hcl::Convert(Value::String("1"), Type::Bool())), "true");
  EXPECT_EQ(Show(*hcl::Convert(Value::String("0"), Type::Bool())), "false");
  EXPECT_FALSE(hcl::Convert(Value::String("yes"), Type::Bool()));
  EXPECT_FALSE(hcl::Convert(Value::Number(hcl::Number(1)), Type::Bool()));
  EXPECT_FALSE(hcl::Convert(Value::String("1e3"), Type::Number()));
  EXPECT_EQ(Show(*hcl::Convert(Value::Null(), Type::String())), "null");
  // why is passed only to the failing conversion below, and receives the reason naming the element
  // at fault.
  std::string why;
  auto tuple = Value::Tuple({Value::String("a"), Value::Number(hcl::Number(2)), Value::Bool(false)});
  EXPECT_EQ(Show(*hcl::Convert(tuple, Type::List(Type::String()))), "list(\"a\", \"2\", \"false\")");
  EXPECT_FALSE(hcl::Convert(Value::Tuple({Value::Tuple({})}), Type::List(Type::String()), &why));
  EXPECT_EQ(why, "element 0: string required");
  auto obj = Value::Object({{"k", Value::Number(hcl::Number(5))}});
  EXPECT_EQ(Show(*hcl::Convert(obj, Type::Map(Type::String()))), "map(k = \"5\")");
  // Converting to list(dynamic) is expected to give the same strings as list(string), so mixed
  // elements are unified to string. Number and bool alone have no common type, as the Unify check
  // shows.
  EXPECT_EQ(Show(*hcl::Convert(tuple, Type::List(Type::Dynamic()))), "list(\"a\", \"2\", \"false\")");
  EXPECT_FALSE(hcl::Unify({Type::Number(), Type::Bool()}));
}

struct ErrorCase {
  const char* src;  // a whole file
  const char* summary;
  const char* range;
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Besides its range, every expected first diagnostic must be an error and must carry a non-empty
// detail.
TEST_P(Errors, FirstDiagnostic) {
  auto r = EvalAttr(GetParam().src);
  ASSERT_FALSE(r.diags.empty()) << GetParam().src << " gave " << Show(r.value);
  EXPECT_EQ(r.diags[0].Summary, GetParam().summary) << GetParam().src << "\n" << DiagText(r.diags);
  ASSERT_TRUE(r.diags[0].Subject);
  EXPECT_EQ(r.diags[0].Subject->String(), GetParam().range) << GetParam().src << "\n" << DiagText(r.diags);
  EXPECT_EQ(r.diags[0].Severity, hcl::Severity::Error);
  EXPECT_FALSE(r.diags[0].Detail.empty());
}

// Ranges point at the smallest part at fault. A variable covers its whole traversal (foo.bar.0 is
// 5-14), and inside a template only the name is covered. Operand errors cover only the bad
// operand, such as "x" at 9-12. Division by zero covers the whole binary expression. Index errors
// cover the brackets: [5] is 8-11. A mixed-type conditional covers the whole conditional. In the
// duplicate-key for row, the key v sits at 27-28.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, Errors,
    ::testing::Values(ErrorCase{"x = foo\n", "Variables not allowed", "t:1,5-8"},
                      ErrorCase{"x = foo.bar.0\n", "Variables not allowed", "t:1,5-14"},
                      ErrorCase{"x = \"a${b}c\"\n", "Variables not allowed", "t:1,9-10"},
                      ErrorCase{"x = upper(\"a\", 1)\n", "Function calls not allowed", "t:1,5-18"},
                      ErrorCase{"x = \"${f()}\"\n", "Function calls not allowed", "t:1,8-11"},
                      ErrorCase{"x = 1 + \"x\"\n", "Invalid operand", "t:1,9-12"},
                      ErrorCase{"x = null - 1\n", "Invalid operand", "t:1,5-9"},
                      ErrorCase{"x = !1\n", "Invalid operand", "t:1,6-7"},
                      ErrorCase{"x = true && 1\n", "Invalid operand", "t:1,13-14"},
                      ErrorCase{"x = [1] < 2\n", "Invalid operand", "t:1,5-8"},
                      ErrorCase{"x = 1 / 0\n", "Operation failed", "t:1,5-10"},
                      ErrorCase{"x = 1 % 0\n", "Operation failed", "t:1,5-10"},
                      ErrorCase{"x = [1][5]\n", "Invalid index", "t:1,8-11"},
                      ErrorCase{"x = [1][-1]\n", "Invalid index", "t:1,8-12"},
                      ErrorCase{"x = {a = 1}[\"b\"]\n", "Invalid index", "t:1,12-17"},
                      ErrorCase{"x = \"s\"[0]\n", "Invalid index", "t:1,8-11"},
                      ErrorCase{"x = null[0]\n", "Attempt to index null value", "t:1,9-12"},
                      ErrorCase{"x = {a = 1}.b\n", "Unsupported attribute", "t:1,12-14"},
                      ErrorCase{"x = 1.5.a\n", "Unsupported attribute", "t:1,8-10"},
                      ErrorCase{"x = 1 ? 2 : 3\n", "Incorrect condition type", "t:1,5-6"},
                      ErrorCase{"x = null ? 2 : 3\n", "Null condition", "t:1,5-9"},
                      ErrorCase{"x = true ? 1 : false\n", "Inconsistent conditional result types", "t:1,5-21"},
                      ErrorCase{"x = \"a${[1]}\"\n", "Invalid template interpolation value", "t:1,9-12"},
                      ErrorCase{"x = \"a${null}\"\n", "Invalid template interpolation value", "t:1,9-13"},
                      ErrorCase{"x = \"%{ if 3 }a%{ endif }\"\n", "Incorrect condition type", "t:1,12-13"},
                      ErrorCase{"x = [for v in 1: v]\n", "Iteration over non-iterable value", "t:1,15-16"},
                      ErrorCase{"x = [for v in null: v]\n", "Iteration over null value", "t:1,15-19"},
                      ErrorCase{"x = {for v in [\"a\", \"a\"]: v => 1}\n", "Duplicate object key", "t:1,27-28"},
                      ErrorCase{"x = {for v in [1]: [v] => 1}\n", "Invalid object key", "t:1,20-23"},
                      ErrorCase{"x = [for v in [1]: v if v]\n", "Incorrect condition type", "t:1,25-26"},
                      ErrorCase{"x = {(null) = 1}\n", "Null value as key", "t:1,6-12"},
                      ErrorCase{"x = {[1] = 1}\n", "Incorrect key type", "t:1,6-9"}));

INSTANTIATE_TEST_SUITE_P(
    Syntax, Errors,
    ::testing::Values(ErrorCase{"x = 1 y = 2\n", "Missing newline after argument", "t:1,7-8"},
                      ErrorCase{"x = 1\nx = 2\n", "Attribute redefined", "t:2,1-2"},
                      ErrorCase{"b { x = 1 y = 2 }\n", "Invalid single-argument block definition", "t:1,11-12"},
                      ErrorCase{"b { inner {} }\n", "Invalid single-argument block definition", "t:1,5-10"},
                      ErrorCase{"b {}}\n", "Missing newline after block definition", "t:1,5-6"},
                      ErrorCase{"b \"l\" {\n  x = 1\n", "Unclosed configuration block", "t:1,7-8"},
                      ErrorCase{"b\n", "Invalid block definition", "t:1,2-2,1"},
                      ErrorCase{"b x = 1\n", "Invalid block definition", "t:1,5-6"},
                      ErrorCase{"= 1\n", "Argument or block definition required", "t:1,1-2"},
                      ErrorCase{"b \"${x}\" {}\n", "Invalid string literal", "t:1,4-6"},
                      ErrorCase{"x = \"abc", "Unterminated template string", "t:1,9-9"},
                      ErrorCase{"x = \"ab\nc\"\n", "Invalid multi-line string", "t:1,8-8"},
                      ErrorCase{"x = \"a\\qb\"\n", "Invalid escape sequence", "t:1,7-9"},
                      ErrorCase{"x = \"\\u12\"\n", "Invalid escape sequence", "t:1,6-10"},
                      ErrorCase{"x = \"\\uD800\"\n", "Invalid escape sequence", "t:1,6-12"},
                      ErrorCase{"x = [1 2]\n", "Missing item separator", "t:1,8-9"},
                      ErrorCase{"x = {a = 1 b = 2}\n", "Missing attribute separator", "t:1,12-13"},
                      ErrorCase{"x = {a 1}\n", "Missing key/value separator", "t:1,8-9"},
                      ErrorCase{"x = (1 + 2\n", "Unbalanced parentheses", "t:2,1-1"},
                      ErrorCase{"x = [1][0\n", "Missing close bracket on index", "t:2,1-1"},
                      ErrorCase{"x = true ? 1\n", "Missing false expression in conditional", "t:1,13-2,1"},
                      ErrorCase{"x = foo.0.0\n", "Invalid legacy index", "t:1,9-12"},
                      ErrorCase{"x = a.\"b\"\n", "Invalid attribute name", "t:1,7-8"},
                      ErrorCase{"x = 1e99999\n", "Invalid number literal", "t:1,5-12"},
                      ErrorCase{"x = @\n", "Invalid character", "t:1,5-6"},
                      ErrorCase{"x = 'a'\n", "Invalid character", "t:1,5-6"},
                      ErrorCase{"x = \"\xff\"\n", "Invalid character encoding", "t:1,6-7"},
                      ErrorCase{"# \xc3\n", "Invalid character encoding", "t:1,3-4"},
                      ErrorCase{"x = 1 /* open\n", "Unterminated comment", "t:1,7-2,1"},
                      ErrorCase{"x =\n", "Invalid expression", "t:1,4-2,1"},
                      ErrorCase{"x = ", "Missing expression", "t:1,5-5"},
                      ErrorCase{"x = f(1 2)\n", "Missing argument separator", "t:1,9-10"},
                      ErrorCase{"x = f(a..., b)\n", "Missing closing parenthesis", "t:1,11-12"},
                      ErrorCase{"x = [for v [1]: v]\n", "Invalid 'for' expression", "t:1,12-13"},
                      ErrorCase{"x = {for v in [1]: v}\n", "Invalid 'for' expression", "t:1,21-22"},
                      ErrorCase{"x = [for, 1]\n", "Invalid 'for' expression", "t:1,9-10"},
                      ErrorCase{"x = \"%{ endif }\"\n", "Unexpected template directive", "t:1,6-8"},
                      ErrorCase{"x = \"%{ if true }x\"\n", "Unterminated template directive", "t:1,6-8"},
                      ErrorCase{"x = \"%{ if true }x%{ endfor }\"\n", "Unexpected endfor directive", "t:1,19-21"},
                      ErrorCase{"x = \"%{ bogus }\"\n", "Invalid template directive", "t:1,9-14"},
                      ErrorCase{"x = \"${1 2}\"\n", "Extra characters after interpolation expression", "t:1,10-11"},
                      ErrorCase{"x = <<EOT\nnever closed\n", "Unterminated heredoc", "t:3,1-1"},
                      ErrorCase{"x = <<EOT trailing\nEOT\n", "Invalid heredoc introduction", "t:1,5-10"},
                      ErrorCase{"x = a ~ b\n", "Invalid character", "t:1,7-8"}));

TEST(Structure, BodiesBlocksAndComments) {
  std::string src =
      "\xEF\xBB\xBF# comment\n"
      "// another\n"
      "/* inline\n   over lines */ top = 1\n"
      "outer \"one\" two {\n"
      "  attr-name = \"v\" # trailing\n"
      "  inner {\n"
      "  }\n"
      "  empty {}\n"
      "  single { x = 2 }\n"
      "}\n"
      "last {}";
  auto parsed = hcl::ParseNative(src, "f.hcl");
  ASSERT_EQ(DiagText(parsed.Diagnostics), "");
  hcl::Diags diags;
  // outer takes two labels: "one" is quoted and two is bare. last ends the file without a newline.
  hcl::BodySchema root{{{"top", true}}, {{"outer", {"a", "b"}}, {"last", {}}}};
  auto c = parsed.Parsed->Body()->Content(root, diags);
  ASSERT_EQ(DiagText(diags), "");
  ASSERT_EQ(c.Attributes.size(), 1u);
  EXPECT_EQ(parsed.Parsed->MakeRange(c.Attributes[0].NameRange).String(), "f.hcl:4,18-21");
  EXPECT_EQ(c.Attributes[0].NameRange.Start.Byte, 3 + 10 + 11 + 10 + 17);
  ASSERT_EQ(c.Blocks.size(), 2u);
  const hcl::Block& outer = c.Blocks[0];
  EXPECT_EQ(outer.Type, "outer");
  ASSERT_EQ(outer.Labels.size(), 2u);
  EXPECT_EQ(outer.Labels[0], "one");
  EXPECT_EQ(outer.Labels[1], "two");
  // The attribute name contains a hyphen, and inner, empty and single are all read as blocks of
  // outer's body.
  hcl::BodySchema inner{{{"attr-name", true}}, {{"inner", {}}, {"empty", {}}, {"single", {}}}};
  auto ic = outer.Body->Content(inner, diags);
  ASSERT_EQ(DiagText(diags), "");
  EXPECT_EQ(ic.Blocks.size(), 3u);
  EXPECT_EQ(Show(ic.Attributes[0].Expr->Evaluate(diags)), "\"v\"");
  hcl::BodySchema single{{{"x", true}}, {}};
  auto sc = ic.Blocks[2].Body->Content(single, diags);
  EXPECT_EQ(Show(sc.Attributes[0].Expr->Evaluate(diags)), "2");
}

TEST(Structure, ColumnsCountCharacters) {
  // Columns count characters from 1, while bytes count from 0 and é takes two bytes. The bare é
  // starts at column 11 and byte 11, but ends at column 12 and byte 13.
  auto r = EvalAttr("x = \"é\" + é\n");
  ASSERT_FALSE(r.diags.empty());
  EXPECT_EQ(r.diags[0].Summary, "Variables not allowed");
  EXPECT_EQ(r.diags[0].Subject->Start.Column, 11);
  EXPECT_EQ(r.diags[0].Subject->Start.Byte, 11);
  EXPECT_EQ(r.diags[0].Subject->End.Column, 12);
  EXPECT_EQ(r.diags[0].Subject->End.Byte, 13);
}

TEST(Structure, ParserRecoversAtNextLine) {
  auto parsed = hcl::ParseNative("a = [1 2]\nb = 1 +\nc = \"fine\"\nd = )\n", "t");
  ASSERT_EQ(parsed.Diagnostics.size(), 3u) << DiagText(parsed.Diagnostics);
  EXPECT_EQ(parsed.Diagnostics[0].Subject->Start.Line, 1);
  EXPECT_EQ(parsed.Diagnostics[1].Subject->Start.Line, 2);
  EXPECT_EQ(parsed.Diagnostics[2].Subject->Start.Line, 4);
}

TEST(Structure, SeveralEvaluationErrorsAreAllReported) {
  // Evaluation continues after the first error, and both parts of the template are reported in
  // source order.
  auto r = EvalExpr("\"${a}${b(1)}\"");
  ASSERT_EQ(r.diags.size(), 2u);
  EXPECT_EQ(r.diags[0].Summary, "Variables not allowed");
  EXPECT_EQ(r.diags[1].Summary, "Function calls not allowed");
}

TEST(Limits, DeepNestingEndsInADiagnostic) {
  // Each opener is repeated 100000 times before a single 1. This covers brackets, parentheses,
  // object values, unary - and ! and template interpolations, and each must end in the depth limit
  // as the first diagnostic.
  for (const char* open : {"[", "(", "{a = ", "-", "!", "\"${"}) {
    std::string src = "x = ";
    for (int i = 0; i < 100000; ++i) src += open;
    src += "1\n";
    auto parsed = hcl::ParseNative(src, "t");
    ASSERT_TRUE(hcl::HasErrors(parsed.Diagnostics)) << open;
    EXPECT_EQ(parsed.Diagnostics[0].Summary, "Nesting too deep") << open;
  }
  std::string blocks;
  // Blocks opened line after line, never closed, must meet the same depth limit.
  for (int i = 0; i < 100000; ++i) blocks += "b {\n";
  auto parsed = hcl::ParseNative(blocks, "t");
  ASSERT_TRUE(hcl::HasErrors(parsed.Diagnostics));
  EXPECT_EQ(parsed.Diagnostics[0].Summary, "Nesting too deep");
}

TEST(Limits, LongOperatorChainsAreBounded) {
  std::string ok = "x = 1";
  for (int i = 0; i < 500; ++i) ok += " + 1";
  // substr(4) drops "x = ". A chain of 500 additions must still evaluate, to 501.
  auto r = EvalExpr(ok.substr(4));
  EXPECT_EQ(Show(r.value), "501");
  std::string chain = "x = 1";
  // A flat chain of 100000 additions has no nesting, yet it must hit a separate bound reported as
  // "Expression too complex".
  for (int i = 0; i < 100000; ++i) chain += " + 1";
  auto parsed = hcl::ParseNative(chain + "\n", "t");
  ASSERT_TRUE(hcl::HasErrors(parsed.Diagnostics));
  EXPECT_EQ(parsed.Diagnostics[0].Summary, "Expression too complex");
}

}  // namespace
