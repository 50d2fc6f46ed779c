/*
 * Checks how hcl::Diagnostics turns its list into one message, and how severity decides HasErrors,
 * using hand-built diagnostics with and without a source range.
 */
#include "config/hcl/diagnostic.h"

#include <gtest/gtest.h>

namespace {

// Builds an error diagnostic in a.conf from line l0, column c0 to line l1, column c1; the byte
// offsets are left at zero.
hcl::Diagnostic located(int l0, int c0, int l1, int c1) {
  return {hcl::Severity::Error, "Unsupported argument", "An argument named \"colour\" is not expected here.",
          hcl::Range{"a.conf", {l0, c0, 0}, {l1, c1, 0}}, std::nullopt};
}

TEST(Diagnostics, MessageForms) {
  hcl::Diagnostic bare{hcl::Severity::Error, "Unsupported file format",
                       "Cannot read from x: unrecognized file format suffix \"\".", std::nullopt, std::nullopt};
  EXPECT_EQ(hcl::Diagnostics(std::vector<hcl::Diagnostic>{}).Message(), "no diagnostics");
  EXPECT_EQ(hcl::Diagnostics({bare}).Message(),
            "<nil>: Unsupported file format; Cannot read from x: unrecognized file format suffix \"\".");
  // A range on one line prints only the end column (3,5-11), a range across lines prints the end
  // line as well (3,5-4,2), and every diagnostic after the first is only counted.
  EXPECT_EQ(hcl::Diagnostics({located(3, 5, 3, 11)}).Message(),
            "a.conf:3,5-11: Unsupported argument; An argument named \"colour\" is not expected here.");
  EXPECT_EQ(hcl::Diagnostics({located(3, 5, 4, 2), bare, bare}).Message(),
            "a.conf:3,5-4,2: Unsupported argument; An argument named \"colour\" is not expected here., and 2 "
            "other diagnostic(s)");
}

TEST(Diagnostics, SeverityDecidesFailure) {
  hcl::Diagnostic warning = located(1, 1, 1, 2);
  warning.Severity = hcl::Severity::Warning;
  EXPECT_FALSE(hcl::Diagnostics({warning}).HasErrors());
  EXPECT_TRUE(hcl::Diagnostics({warning, located(1, 1, 1, 2)}).HasErrors());
}

}  // namespace
