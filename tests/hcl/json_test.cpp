// The JSON syntax: the parser, literal-only expressions and bodies by schema.
#include <gtest/gtest.h>

#include "hcl/helpers.h"

namespace {

using hcltest::DiagText;
using hcltest::EvalAttr;
using hcltest::Show;

// One row of the value table: the JSON text placed as the value of the single property x, and the
// text Show is expected to print for it.
struct ValueCase {
  const char* json;
  const char* want;
};

class JSONValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(JSONValues, Evaluate) {
  // Each row is wrapped as {"x": value}, so every source is a complete root object with one
  // property; a row passes only with no diagnostics and an exact match of the shown value.
  auto r = EvalAttr(std::string("{\"x\": ") + GetParam().json + "}", true);
  EXPECT_EQ(DiagText(r.diags), "") << GetParam().json;
  EXPECT_EQ(Show(r.value), GetParam().want) << GetParam().json;
}

// The rows expect strings that look like templates ("${x}", "%{ if a }") to come back as plain
// text. Standard escapes, including a surrogate pair, are decoded, and a lone low surrogate gives
// the bytes in its want string. Integers keep all 30 digits and 1e3 shows as 1000. Object keys
// print sorted, and a "//" key inside a nested object stays an ordinary property.
INSTANTIATE_TEST_SUITE_P(
    All, JSONValues,
    ::testing::Values(ValueCase{"\"${x}\"", "\"${x}\""},
                      ValueCase{"\"%{ if a }b%{ endif }\"", "\"%{ if a }b%{ endif }\""},
                      ValueCase{"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"a\"b\\c/d\b\f\n\r\t\""},
                      ValueCase{"\"\\u00e9\\ud83d\\ude00\"", "\"é😀\""}, ValueCase{"\"\\udc00\"", "\"\xEF\xBF\xBD\""},
                      ValueCase{"1e3", "1000"}, ValueCase{"-0.5", "-0.5"}, ValueCase{"0", "0"},
                      ValueCase{"123456789012345678901234567890", "123456789012345678901234567890"},
                      ValueCase{"true", "true"}, ValueCase{"false", "false"}, ValueCase{"null", "null"},
                      ValueCase{"[1, \"a\", [], {}]", "[1, \"a\", [], {}]"},
                      ValueCase{"{\"b\": 1, \"a\": {\"//\": \"kept\"}}", "{a = {// = \"kept\"}, b = 1}"}));

// One error row: a whole document, the expected summary of the first diagnostic, and its subject
// as Range::String prints it (file t, line, start and end columns).
struct ErrorCase {
  const char* json;
  const char* summary;
  const char* range;
};

class JSONErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JSONErrors, FirstDiagnostic) {
  // Unlike the value table, the source is passed whole and not wrapped, so rows can test what the
  // root value itself may be.
  auto r = EvalAttr(GetParam().json, true);
  ASSERT_FALSE(r.diags.empty()) << GetParam().json;
  EXPECT_EQ(r.diags[0].Summary, GetParam().summary) << GetParam().json << "\n" << DiagText(r.diags);
  // A missing subject would make the next line dereference nothing, so this stops the row first.
  ASSERT_TRUE(r.diags[0].Subject);
  EXPECT_EQ(r.diags[0].Subject->String(), GetParam().range) << GetParam().json << "\n" << DiagText(r.diags);
}

// Worked range: in {"x": 1,} the closing brace at column 9 is the error, giving 1,9-10, and a bad
// number covers its whole text ("1." is 7-9). The last four rows are well-formed JSON. Their
// diagnostics concern the properties: a repeated x, a repeated key inside a value, an unexpected
// y, and no argument at all in {}.
INSTANTIATE_TEST_SUITE_P(
    All, JSONErrors,
    ::testing::Values(
        ErrorCase{"", "Syntax error", "t:1,1-1"}, ErrorCase{"[1]", "Root value must be object", "t:1,2-3"},
        ErrorCase{"\"s\"", "Root value must be object", "t:1,1-4"},
        ErrorCase{"{\"x\": 1,}", "Syntax error", "t:1,9-10"}, ErrorCase{"{\"x\": [1,]}", "Syntax error", "t:1,10-11"},
        ErrorCase{"{\"x\" 1}", "Syntax error", "t:1,6-7"}, ErrorCase{"{\"x\": 1 \"y\": 2}", "Syntax error", "t:1,9-10"},
        ErrorCase{"{x: 1}", "Syntax error", "t:1,2-3"}, ErrorCase{"{\"x\": tru}", "Invalid JSON keyword", "t:1,7-10"},
        ErrorCase{"{\"x\": 01}", "Invalid JSON number", "t:1,7-9"},
        ErrorCase{"{\"x\": 1.}", "Invalid JSON number", "t:1,7-9"},
        ErrorCase{"{\"x\": 1e999999}", "Invalid JSON number", "t:1,7-15"},
        ErrorCase{"{\"x\": \"a\nb\"}", "Invalid JSON string", "t:1,9-10"},
        ErrorCase{"{\"x\": \"\\q\"}", "Invalid escape sequence", "t:1,8-10"},
        ErrorCase{"{\"x\": \"\\u12\"}", "Invalid escape sequence", "t:1,8-10"},
        ErrorCase{"{\"x\": \"abc", "Unterminated string", "t:1,7-11"},
        ErrorCase{"{\"x\": \"\xff\"}", "Invalid character encoding", "t:1,8-9"},
        ErrorCase{"{\"x\": 1} 2", "Extraneous data after value", "t:1,10-11"},
        ErrorCase{"{\"x\": 1, \"x\": 2}", "Duplicate argument", "t:1,10-13"},
        ErrorCase{"{\"x\": {\"a\": 1, \"a\": 2}}", "Duplicate object attribute", "t:1,16-19"},
        ErrorCase{"{\"y\": 1}", "Extraneous JSON object property", "t:1,2-5"},
        ErrorCase{"{}", "Missing required argument", "t:1,1-2"}));

TEST(JSONStructure, Positions) {
  auto r = EvalAttr("{\n  \"é\": 1,\n  \"x\": 2\n}", true);
  ASSERT_FALSE(r.diags.empty());
  EXPECT_EQ(r.diags[0].Summary, "Extraneous JSON object property");
  // The key "é" with its quotes is three characters but four bytes. Its columns run 3-6, while its
  // bytes run from 4 ('{', newline and two spaces come first) to 8.
  EXPECT_EQ(r.diags[0].Subject->String(), "t:2,3-6");
  EXPECT_EQ(r.diags[0].Subject->Start.Byte, 4);
  EXPECT_EQ(r.diags[0].Subject->End.Byte, 8);
}

TEST(JSONStructure, BlocksByLabelsAndArrays) {
  std::string src = R"({
    "//": "comment",
    "b": {"one": {"two": {"v": 1}, "three": [{"v": 2}, {"v": 3}]}},
    "b": [{"four": {"five": {"v": 4}}}],
    "plain": [{"v": 5}, {"v": 6}],
    "plain": {"v": 7}
  })";
  auto parsed = hcl::ParseJSON(src, "t");
  ASSERT_EQ(DiagText(parsed.Diagnostics), "");
  hcl::Diags diags;
  // The schema has no attributes and two block types: b, which takes two labels, and plain, which
  // takes none.
  hcl::BodySchema schema{{}, {{"b", {"x", "y"}}, {"plain", {}}}};
  auto c = parsed.Parsed->Body()->Content(schema, diags);
  ASSERT_EQ(DiagText(diags), "");
  std::vector<std::string> got;
  // Each block is written as its type and labels joined by '/', followed by its v attribute. The
  // expected list shows that b's labels come from two levels of object keys and that an array at
  // any level gives one block per element. The second "b" and "plain" properties add blocks
  // instead of clashing, and the root "//" property adds no block and no diagnostic.
  for (const auto& b : c.Blocks) {
    std::string s(b.Type);
    for (auto l : b.Labels) {
      s += '/';
      s += l;
    }
    hcl::BodySchema inner{{{"v", true}}, {}};
    auto ic = b.Body->Content(inner, diags);
    s += "=" + Show(ic.Attributes[0].Expr->Evaluate(diags));
    got.push_back(s);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"b/one/two=1", "b/one/three=2", "b/one/three=3", "b/four/five=4", "plain=5",
                                           "plain=6", "plain=7"}));
  EXPECT_EQ(DiagText(diags), "");
}

TEST(JSONStructure, BlockShapeErrors) {
  // Worked columns: "text" with its quotes spans 7-13, and the 5 under p's label l is at 26. For
  // q, the empty object supplies no key to use as its label.
  auto parsed = hcl::ParseJSON(R"({"b": "text", "p": {"l": 5}, "q": {}})", "t");
  ASSERT_EQ(DiagText(parsed.Diagnostics), "");
  hcl::Diags diags;
  hcl::BodySchema schema{{}, {{"b", {}}, {"p", {"name"}}, {"q", {"name"}}}};
  parsed.Parsed->Body()->Content(schema, diags);
  // All three diagnostics are expected in source order, so decoding goes on after each bad block.
  ASSERT_EQ(diags.size(), 3u) << DiagText(diags);
  EXPECT_EQ(diags[0].Summary, "Incorrect JSON value type");
  EXPECT_EQ(diags[0].Subject->String(), "t:1,7-13");
  EXPECT_EQ(diags[1].Summary, "Incorrect JSON value type");
  EXPECT_EQ(diags[1].Subject->String(), "t:1,26-27");
  EXPECT_EQ(diags[2].Summary, "Missing name for q");
}

TEST(JSONStructure, DeepNestingEndsInADiagnostic) {
  // The arrays are opened 100000 times and never closed, and the first diagnostic must be the
  // depth limit, not anything about the unterminated end.
  std::string src = "{\"x\": ";
  for (int i = 0; i < 100000; ++i) src += "[";
  auto parsed = hcl::ParseJSON(src, "t");
  ASSERT_TRUE(hcl::HasErrors(parsed.Diagnostics));
  EXPECT_EQ(parsed.Diagnostics[0].Summary, "Nesting too deep");
}

}  // namespace
