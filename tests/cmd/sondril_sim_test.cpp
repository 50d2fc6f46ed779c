// The simulator's table of controller models against the registered display
// types, and the board that sondril-sim wires from a configuration.
#include <gtest/gtest.h>

#include "cmd/sondril-sim/wiring.h"
#include "display/description.h"
#include "sim/models.h"

namespace {

// A panel type that a driver could register and the simulator has no model
// for; the table tests pass over it.
constexpr display::Dimensions kUnmodelledSizes[] = {{64, 32}};
// A panel type with an SPI bus whose factory only fails; registering it gives the tests a type
// that has a panel but no simulator model.
const display::Description kUnmodelled{
    .Type = "unmodelled-panel",
    .DefaultSize = {64, 32},
    .Sizes = kUnmodelledSizes,
    .Bus = display::Transport::SPI,
    .New = [](const config::Display& cfg) -> base::Result<display::DisplayPtr> {
      return base::Fail(display::MakeNotFound(cfg.Name));
    },
};
// Registering it at static initialisation puts kUnmodelled into display::Descriptions(), which is
// why the model-table loop below has to pass over it by address.
const display::Registration unmodelled{kUnmodelled};

TEST(ModelTable, EveryTypeWithAPanelHasAModel) {
  for (const display::Description* d : display::Descriptions()) {
    // Types with Transport::None drive no panel, so the simulator needs no model for them.
    if (d->Bus == display::Transport::None || d == &kUnmodelled) continue;
    EXPECT_NE(sim::ModelOf(d->Type), nullptr) << d->Type;
  }
}

TEST(ModelTable, EveryRowIsARegisteredPanelTypeByItsOwnName) {
  EXPECT_FALSE(sim::Models().empty());
  for (const sim::Model& m : sim::Models()) {
    const display::Description* d = display::Describe(m.Type);
    ASSERT_NE(d, nullptr) << m.Type << " is no registered type";
    // Describe may resolve an alias, so comparing Type catches a row keyed by an alias instead of
    // the canonical name.
    EXPECT_EQ(d->Type, m.Type) << "an alias keys the row";
    EXPECT_NE(d->Bus, display::Transport::None) << m.Type << " has no panel";
    ASSERT_NE(m.New, nullptr) << m.Type;
    // The factory makes a model with a glass, of the type's default size.
    const sim::ControllerPtr c = m.New(d->DefaultSize.Width, d->DefaultSize.Height);
    ASSERT_NE(c, nullptr) << m.Type;
    EXPECT_GT(c->Glass().Width, 0) << m.Type;
  }
  EXPECT_EQ(sim::ModelOf("console"), nullptr);
  EXPECT_EQ(sim::ModelOf("no-such-type"), nullptr);
}

// Only the name and type are set; every other field stays at its default.
config::Display block(std::string name, std::string type) {
  config::Display d;
  d.Name = std::move(name);
  d.Type = std::move(type);
  return d;
}

// Blocks of type "console" and of an unknown type yield no panel, and each panel's block field is
// its index in cfg.Display, here 1 and 2.
TEST(Wire, MakesAModelForEveryPanelBlockInConfigurationOrder) {
  config::Structure cfg;
  cfg.Display = {block("term", "console"), block("oled", "sh1106"), block("tft", "st7789"),
                 block("ghost", "no-such-type")};
  cfg.Display[2].DC = "GPIO25";
  sim::Board board;
  auto panels = sondril_sim::Wire(cfg, board);
  ASSERT_TRUE(panels) << panels.error().Message();
  ASSERT_EQ(panels->size(), 2u);
  EXPECT_EQ((*panels)[0].name, "oled");
  EXPECT_EQ((*panels)[0].block, 1u);
  EXPECT_EQ((*panels)[0].controller->Type(), "sh1106");
  EXPECT_EQ((*panels)[1].name, "tft");
  EXPECT_EQ((*panels)[1].block, 2u);
  EXPECT_EQ((*panels)[1].controller->Type(), "st7789");
}

// Unlike an unknown type, a registered panel type with no model fails the whole wiring, even
// though the "oled" block before it has a model.
TEST(Wire, APanelTypeWithoutAModelIsAnErrorNamingTheBlockAndType) {
  config::Structure cfg;
  cfg.Display = {block("oled", "ssd1306"), block("front", "unmodelled-panel")};
  sim::Board board;
  auto panels = sondril_sim::Wire(cfg, board);
  ASSERT_FALSE(panels);
  EXPECT_EQ(panels.error().Message(),
            "display \"front\": the simulator has no model of the controller of type \"unmodelled-panel\"");
}

}  // namespace
