// Mangled input never crashes or hangs the parsers and always yields either a
// record or diagnostics whose ranges lie within the file.
#include <gtest/gtest.h>

#include <cstdint>

#include "config/decode.h"
#include "config/hcl/body.h"

namespace {

// Two native documents and one JSON document exercise heredocs, templates with ~, for expressions,
// splats, comments and a "//" key. Each one is also fed to the other syntax's parser.
const char* kSamples[] = {
    "display \"oled\" {\n  type = \"ssd1306\" # c\n  size = \"${1 + 2}x${[for v in [1]: v][0]}\"\n  bus = <<-EOT\n    "
    "i2c\n    EOT\n}\npage p { visual = [\"a\", {b = 1}.b] }\n",
    "x = \"%{ if true ~} a %{~ else }b%{ endif }${a.b[*].c}\" /* c */\ny = {for k, v in {a = [1]}: k => v... if "
    "!false}\n",
    "{\"display\": {\"d\": [{\"type\": \"x\", \"size\": \"\\u00e9\", \"//\": 1}]}, \"page\": [{\"p\": {\"visual\": "
    "[]}}]}",
};

// A linear congruential step on the caller's seed, returning the top 24 bits of the new state. The
// fixed seed makes every run apply the same mutations.
uint32_t next(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// A successful decode passes at once. Otherwise the error must be an hcl::Diagnostics holding at
// least one entry. Every subject must satisfy Start.Byte <= End.Byte <= the source size, with a
// line and column of at least 1. Diagnostics without a subject are skipped.
void check(const std::string& src, config::Syntax syntax) {
  auto r = config::DecodeHCL(src, "f", syntax);
  if (r) return;
  const auto* list = base::As<hcl::Diagnostics>(r.error());
  ASSERT_NE(list, nullptr);
  ASSERT_FALSE(list->List().empty());
  for (const auto& d : list->List()) {
    if (!d.Subject) continue;
    ASSERT_LE(d.Subject->Start.Byte, d.Subject->End.Byte) << src;
    ASSERT_LE(static_cast<size_t>(d.Subject->End.Byte), src.size()) << src;
    ASSERT_GE(d.Subject->Start.Line, 1);
    ASSERT_GE(d.Subject->Start.Column, 1);
  }
}

TEST(Robustness, TruncationsAndMutations) {
  // sizeof alphabet - 1 leaves out the terminating NUL. The two bytes of é and the lone \xff byte
  // are picked one at a time, so edits can split or break a character encoding.
  const char alphabet[] = "{}[]()\"$%~\\<-=:,.*?!#/\n 0aé\xff";
  uint32_t seed = 12345;
  for (const char* sample : kSamples) {
    std::string s = sample;
    for (auto syntax : {config::Syntax::Native, config::Syntax::JSON}) {
      // Every prefix is checked, from the empty string to the full sample.
      for (size_t n = 0; n <= s.size(); ++n) check(s.substr(0, n), syntax);
      for (int round = 0; round < 1500; ++round) {
        std::string m = s;
        int edits = 1 + static_cast<int>(next(seed) % 4);
        for (int e = 0; e < edits; ++e) {
          // at may equal m.size(), so insertion can append. Replacement and deletion do nothing at
          // that position.
          size_t at = next(seed) % (m.size() + 1);
          char c = alphabet[next(seed) % (sizeof alphabet - 1)];
          switch (next(seed) % 3) {
            case 0: m.insert(m.begin() + static_cast<long>(at), c); break;
            case 1:
              if (at < m.size()) m[at] = c;
              break;
            default:
              if (at < m.size()) m.erase(at, 1);
          }
        }
        check(m, syntax);
      }
    }
  }
}

}  // namespace

namespace {

std::string literalList(int n) {
  std::string out = "[";
  // For example, n = 3 gives "[0,1,2]".
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i);
  return out + "]";
}

// A few hundred bytes of nested `for` expressions would build values of
// gigabytes; evaluation stops at its bounds with a diagnostic at the
// expression, whatever grows: elements, text or iterations.
TEST(Robustness, ExpressionsThatGrowTooLargeAreRefusedAtTheExpression) {
  const std::string l = literalList(100);
  // The three cases grow in different ways. The first makes 100^3 = 1,000,000 strings, and the
  // second 1,000,000 iterations of 20 characters, 20 MB of text. The third runs 100^4 iterations
  // and keeps nothing because of if false, so iterations alone must be bounded.
  const std::string cases[] = {
      "[for a in " + l + ": [for b in " + l + ": [for c in " + l + ": \"x\"]]]",
      "[\"%{for a in " + l + "}%{for b in " + l + "}%{for c in " + l +
          "}0123456789abcdef0123%{endfor}%{endfor}%{endfor}\"]",
      "[for a in " + l + ": [for b in " + l + ": [for c in " + l + ": [for d in " + l + ": d if false]]]]",
  };
  for (const auto& expr : cases) {
    const std::string src = "page \"p\" {\n  visual = " + expr + "\n}\n";
    auto r = config::DecodeHCL(src, "big.conf", config::Syntax::Native);
    ASSERT_FALSE(r);
    const auto* list = base::As<hcl::Diagnostics>(r.error());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->List().size(), 1u) << r.error().Message();
    const auto& d = list->List()[0];
    EXPECT_EQ(d.Summary, "Value too large");
    ASSERT_TRUE(d.Subject);
    EXPECT_EQ(d.Subject->Start.Line, 2);
    EXPECT_EQ(d.Subject->Start.Column, 12);
  }
  // The same shapes within the bounds evaluate as before.
  auto ok = config::DecodeHCL("page \"p\" {\n  visual = [for a in " + literalList(300) + ": \"v${a}\"]\n}\n", "f.conf",
                              config::Syntax::Native);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Page[0].Visual.size(), 300u);
}

}  // namespace
