/*
 * Tests the display registry. Drivers are registered by type name, New builds a display through
 * the factory for the block's Type and records it under the block's Name, and Lookup returns the
 * recorded display. The fixture empties both tables around every test and registers three
 * factories, one of which always fails, so each test starts from a known set of types and no
 * recorded displays.
 */
#include "display/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "test_display.h"

namespace {

// Only Name and Type are set, and the factories here read only Name.
config::Display block(std::string name, std::string type) {
  config::Display d;
  d.Name = std::move(name);
  d.Type = std::move(type);
  return d;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    display::drivers().Clear();
    display::instances().Clear();
    display::Register("plain", [](const config::Display& c) -> base::Result<display::DisplayPtr> {
      return std::make_shared<testdisplay::Plain>("plain " + c.Name);
    });
    display::Register("other", [](const config::Display& c) -> base::Result<display::DisplayPtr> {
      return std::make_shared<testdisplay::Plain>("other " + c.Name);
    });
    display::Register("broken", [](const config::Display&) -> base::Result<display::DisplayPtr> {
      return base::Fail(base::New("no such bus"));
    });
  }
  void TearDown() override {
    display::drivers().Clear();
    display::instances().Clear();
  }
};

// The error names the missing type, not the display, and nothing is recorded under the display's
// name.
TEST_F(Registry, UnknownTypeIsNotFoundAndNothingIsRecorded) {
  auto d = display::New(block("screen", "lcd"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "display \"lcd\" is not available");
  auto* nf = base::As<display::NotFound>(d.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Name, "lcd");
  // Is matches the error against a freshly made NotFound with the same name.
  EXPECT_TRUE(base::Is(d.error(), display::MakeNotFound("lcd")));

  auto l = display::Lookup("screen");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Message(), "display \"screen\" is not available");
  // The name is quoted with escapes.
  EXPECT_EQ(display::MakeNotFound("a\"b\n").Message(), "display \"a\\\"b\\n\" is not available");
}

TEST_F(Registry, NewRecordsTheDisplayUnderItsName) {
  auto d = display::New(block("oled", "plain"));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->String(), "plain oled");
  auto l = display::Lookup("oled");
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, *d);  // the same shared display
}

// A second New under the same name replaces the recorded display.
TEST_F(Registry, SameNameTwiceTheLaterWins) {
  ASSERT_TRUE(display::New(block("main", "plain")));
  auto second = display::New(block("main", "other"));
  ASSERT_TRUE(second);
  auto l = display::Lookup("main");
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, *second);
  EXPECT_EQ((*l)->String(), "other main");
}

// A failing factory's error is returned unchanged, and the display recorded earlier under that
// name stays.
TEST_F(Registry, FailingConstructorErrorPassesThroughAndLeavesTheEarlierDisplay) {
  auto first = display::New(block("main", "plain"));
  ASSERT_TRUE(first);
  auto d = display::New(block("main", "broken"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "no such bus");
  auto l = display::Lookup("main");
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, *first);
  EXPECT_FALSE(display::Lookup("other"));
}

// Each of the four threads cycles through ten names of its own, d<t>-0 to d<t>-9. Every name is
// made 20 times, and 4 × 10 = 40 names remain.
TEST_F(Registry, ConcurrentUseIsSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) {
        std::string name = "d" + std::to_string(t) + "-" + std::to_string(i % 10);
        ASSERT_TRUE(display::New(block(name, "plain")));
        ASSERT_TRUE(display::Lookup(name));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(display::instances().Keys().size(), 40u);
}

using RegistryDeathTest = Registry;

// Register panics on a type that is already registered, printing "panic: " and the quoted type.
// Constructing a Registration does the same, here for "plain", which SetUp registered.
TEST_F(RegistryDeathTest, DuplicateRegistrationAborts) {
  auto f = [](const config::Display&) -> base::Result<display::DisplayPtr> { return base::Fail(base::New("x")); };
  display::Register("console", f);
  EXPECT_DEATH(display::Register("console", f), "^panic: display driver \"console\" already registered\n");
  EXPECT_DEATH(display::Registration("plain", f), "display driver \"plain\" already registered");
}

}  // namespace
