// The pin lookups of the registry, on the fake board.
#include <gtest/gtest.h>

#include "hardware/fake/fake.h"
#include "hardware/pin.h"

namespace {

// Adding GPIO25 to the fake board makes it visible to the global registry lookups these tests
// call.
class PinLookup : public testing::Test {
 protected:
  PinLookup() { board.AddPin("GPIO25"); }
  hardware::fake::Board board;
};

TEST_F(PinLookup, FindsRegisteredPins) {
  auto pin = hardware::LookupPin("GPIO25");
  ASSERT_TRUE(pin);
  EXPECT_EQ((*pin)->Name(), "GPIO25");
  auto out = hardware::LookupPinOut("GPIO25");
  ASSERT_TRUE(out);
  // LookupPinOut returns the same pin object as LookupPin, not a separate output wrapper.
  EXPECT_EQ(out->get(), pin->get());
  EXPECT_TRUE(hardware::IsValidPin(*pin));
  EXPECT_TRUE(hardware::IsValidPinOut(*out));
}

// Only the empty name counts as IsNotFound, meaning no pin was configured. Any name that was given
// but is unknown, including a wrong case or one containing a tab, is a real error. Both lookups
// give the same message.
TEST_F(PinLookup, MissingAndInvalidPinsAreNotFound) {
  struct Case {
    std::string name;
    std::string message;
    bool unconfigured;
  } cases[] = {
      {"", R"(invalid pin "")", true},
      {"GPIO999", R"(invalid pin "GPIO999")", false},
      {"INVALID", R"(invalid pin "INVALID")", false},
      {"gpio25", R"(invalid pin "gpio25")", false},
      {"a\tb", R"(invalid pin "a\tb")", false},
  };
  for (const auto& c : cases) {
    auto pin = hardware::LookupPin(c.name);
    ASSERT_FALSE(pin) << c.name;
    EXPECT_EQ(pin.error().Message(), c.message);
    EXPECT_EQ(hardware::IsNotFound(pin.error()), c.unconfigured) << c.name;
    auto out = hardware::LookupPinOut(c.name);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), c.message);
    // Drivers wrap the lookup's error; the empty name is still recognised.
    EXPECT_EQ(hardware::IsNotFound(base::Wrap("invalid reset pin", out.error())), c.unconfigured) << c.name;
  }
}

// Is compares PinNotFound errors by pin name, and a plain error with the same text does not match.
// As finds the typed error even beneath Wrap.
TEST_F(PinLookup, PinNotFoundIsEqualByName) {
  auto err = hardware::MakePinNotFound("GPIO5");
  EXPECT_TRUE(base::Is(err, hardware::MakePinNotFound("GPIO5")));
  EXPECT_FALSE(base::Is(err, hardware::MakePinNotFound("GPIO6")));
  EXPECT_FALSE(base::Is(base::New("invalid pin \"GPIO5\""), err));
  auto* typed = base::As<hardware::PinNotFound>(base::Wrap("x", err));
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Name, "GPIO5");
  EXPECT_FALSE(hardware::IsNotFound(base::New("invalid pin \"\"")));
}

// "INVALID" maps to the shared invalid pin rather than to nullptr. Both fail the validity checks,
// Out on the invalid pin fails, and the fake board records no event.
TEST_F(PinLookup, TheInvalidPinIsNeverValidAndFails) {
  const hardware::PinPtr& invalid = hardware::InvalidPin();
  EXPECT_EQ(hardware::PinByName("INVALID"), invalid);
  EXPECT_FALSE(hardware::IsValidPin(invalid));
  EXPECT_FALSE(hardware::IsValidPinOut(invalid));
  EXPECT_FALSE(hardware::IsValidPin(nullptr));
  EXPECT_FALSE(hardware::IsValidPinOut(nullptr));
  EXPECT_FALSE(invalid->Out(hardware::Level::High));
  EXPECT_EQ(invalid->String(), "INVALID");
  EXPECT_TRUE(board.Events().empty());
}

}  // namespace
