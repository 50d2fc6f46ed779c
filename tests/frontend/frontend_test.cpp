// The event loop with a stand-in player (a pipe) and stand-in visuals that
// record what the loop asks of them.
#include "frontend/frontend.h"

#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/capture.h"

namespace {

using visual::Clock;
using namespace std::chrono_literals;

// A display that counts refreshes and can fail them.
class CountingDisplay : public display::Display {
 public:
  image::Color At(int x, int y) const override { return frame.At(x, y); }
  image::Rectangle Bounds() const override { return frame.Bounds(); }
  image::Model ColorModel() const override { return image::GrayModel; }
  void Set(int, int, image::Color) override {}
  base::Status Halt() override { return {}; }
  base::Status Refresh() override {
    ++refreshes;
    if (fail) return base::Fail(base::New("bus gone"));
    return {};
  }
  image::Point Size() const override { return {8, 8}; }
  std::string String() const override { return "counting"; }
  image::Gray frame{image::Rect(0, 0, 8, 8)};
  int refreshes = 0;
  bool fail = false;
};

// The player: every byte written to its pipe is a new song.
class PipePlayer : public player::Connection {
 public:
  PipePlayer() {
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  }
  ~PipePlayer() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  const player::State& Current() const override { return state; }
  int Fd() const override { return fds[0]; }
  uint32_t Events() const override { return EPOLLIN; }
  Clock::time_point Deadline() const override { return Clock::time_point::max(); }
  bool Advance(uint32_t events, Clock::time_point) override {
    if ((events & EPOLLIN) == 0) return false;
    char c;
    if (::read(fds[0], &c, 1) != 1) return false;
    state.connected = true;
    state.song.title = std::string(1, c);
    ++state.version;
    return true;
  }
  void Send(const player::Command& c) override { commands.push_back(c); }
  void Send(char c) { (void)!::write(fds[1], &c, 1); }
  int fds[2];
  std::vector<player::Command> commands;
  player::State state;
};

// A visual that draws whenever the player's state changed or its tick `due`
// has come; onRender may set the next tick.
struct Recorder : visual::Visual {
  std::string name;
  display::Display* target;
  std::vector<std::string> seen;  // the title at every render that drew
  int shows = 0, renders = 0;
  std::function<void(Recorder&, const visual::Context&)> onRender;
  uint64_t drawnVersion = ~0ull;
  Clock::time_point due = Clock::time_point::max();
  Clock::duration slack{};
  std::vector<Clock::time_point> at;

  const std::string& Name() const override { return name; }
  display::Display& Target() const override { return *target; }
  void Show() override { ++shows; }
  bool Render(const visual::Context& ctx) override {
    ++renders;
    const bool tick = ctx.now >= due;
    bool drew = false;
    if (ctx.player.version != drawnVersion || tick) {
      drawnVersion = ctx.player.version;
      seen.push_back(ctx.player.song.title);
      at.push_back(ctx.now);
      drew = true;
    }
    if (tick) due = Clock::time_point::max();
    if (onRender) onRender(*this, ctx);
    return drew;
  }
  Clock::time_point NextChange(const visual::Context&) const override { return due; }
  Clock::duration Slack() const override { return slack; }
};

struct Fixture {
  std::map<std::string, std::shared_ptr<CountingDisplay>> displays;
  std::map<std::string, Recorder*> visuals;

  // Makes a Recorder on the display its config names.
  frontend::VisualFactory factory() {
    return [this](const config::Visual& block) -> base::Result<visual::VisualPtr> {
      auto v = std::make_unique<Recorder>();
      v->name = block.Name;
      const std::string d = block.Config->at("display");
      auto& disp = displays[d];
      if (!disp) disp = std::make_shared<CountingDisplay>();
      v->target = disp.get();
      visuals[block.Name] = v.get();
      return visual::VisualPtr(std::move(v));
    };
  }

  // One visual, "song" on the display "oled", on the only page, with a
  // PipePlayer that `player` is pointed to.
  std::unique_ptr<frontend::Frontend> single(PipePlayer*& player);
};

config::Visual visualOn(const std::string& name, const std::string& display) {
  return {name, "recorder", std::map<std::string, std::string>{{"display", display}}};
}

std::unique_ptr<frontend::Frontend> Fixture::single(PipePlayer*& player) {
  auto owned = std::make_unique<PipePlayer>();
  player = owned.get();
  config::Structure cfg;
  cfg.Visual = {visualOn("song", "oled")};
  cfg.Page = {{"main", {"song"}, std::nullopt}};
  auto f = frontend::Frontend::New(cfg, factory(), std::move(owned));
  EXPECT_TRUE(f.has_value()) << f.error().message;
  return f ? std::move(*f) : nullptr;
}

config::Structure layout() {
  config::Structure cfg;
  cfg.Visual = {visualOn("a", "top"), visualOn("b", "top"), visualOn("c", "bottom"), visualOn("d", "bottom"),
                visualOn("e", "side")};
  cfg.Page = {{"main", {"a", "b", "c"}, std::nullopt}, {"other", {"d"}, std::nullopt}};
  return cfg;
}

// Runs the loop with SIGINT blocked, as the program does, until a visual raises it.
base::Result<int> runUntilInterrupted(frontend::Frontend& f) {
  sigset_t interrupt, old;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &old);
  auto sig = f.Run(interrupt);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return sig;
}

TEST(Frontend, TheFirstPageIsShownAndEachDisplayRefreshedOncePerBatch) {
  Fixture fx;
  auto player = std::make_unique<PipePlayer>();
  auto f = frontend::Frontend::New(layout(), fx.factory(), std::move(player));
  ASSERT_TRUE(f.has_value()) << f.error().message;
  std::vector<std::string> refreshed;
  (*f)->refreshed = [&](const std::string& name) { refreshed.push_back(name); };

  (*f)->Render();
  for (const char* shown : {"a", "b", "c"}) {
    EXPECT_EQ(fx.visuals[shown]->shows, 1) << shown;
    EXPECT_EQ(fx.visuals[shown]->renders, 1) << shown;
  }
  // On another page, or on none: never drawn.
  EXPECT_EQ(fx.visuals["d"]->renders + fx.visuals["d"]->shows, 0);
  EXPECT_EQ(fx.visuals["e"]->renders + fx.visuals["e"]->shows, 0);
  EXPECT_EQ(fx.displays["top"]->refreshes, 1);
  EXPECT_EQ(fx.displays["bottom"]->refreshes, 1);
  EXPECT_EQ(fx.displays["side"]->refreshes, 0);
  EXPECT_EQ(refreshed, (std::vector<std::string>{"top", "bottom"}));

  // Nothing changed: the visuals are asked, nothing is drawn or refreshed.
  (*f)->Render();
  EXPECT_EQ(fx.visuals["a"]->renders, 2);
  EXPECT_EQ(fx.visuals["a"]->shows, 1);
  EXPECT_EQ(fx.displays["top"]->refreshes, 1);
  EXPECT_EQ(refreshed.size(), 2u);
}

TEST(Frontend, TheLoopDrawsOnPlayerChangesAndTimersAndEndsOnTheSignal) {
  Fixture fx;
  PipePlayer* player = nullptr;
  auto f = fx.single(player);
  ASSERT_NE(f, nullptr);
  int refreshes = 0;
  f->refreshed = [&](const std::string& name) {
    EXPECT_EQ(name, "oled");
    ++refreshes;
  };
  Recorder& song = *fx.visuals["song"];
  // First render: the player sends a song. Second (its change): a tick is
  // due 30 ms later. Third (the tick): SIGINT.
  song.onRender = [&](Recorder& r, const visual::Context& ctx) {
    if (r.renders == 1) player->Send('x');
    if (r.renders == 2) r.due = ctx.now + 30ms;
    if (r.seen.size() == 3) ::raise(SIGINT);
  };

  auto sig = runUntilInterrupted(*f);

  ASSERT_TRUE(sig.has_value()) << sig.error().Message();
  EXPECT_EQ(*sig, SIGINT);
  EXPECT_EQ(song.seen, (std::vector<std::string>{"", "x", "x"}));
  ASSERT_EQ(song.at.size(), 3u);
  EXPECT_GE(song.at[2] - song.at[1], 30ms);  // woken by the timer, not before
  EXPECT_EQ(refreshes, 3);
  EXPECT_EQ(fx.displays["oled"]->refreshes, 3);
}

// A visual with slack waits for another's wake-up within it: one wake-up
// draws both, none is spent on the first alone.
TEST(Frontend, AVisualWithSlackSharesTheNextWakeUp) {
  Fixture fx;
  config::Structure cfg;
  cfg.Visual = {visualOn("bar", "oled"), visualOn("clock", "oled")};
  cfg.Page = {{"main", {"bar", "clock"}, std::nullopt}};
  auto made = frontend::Frontend::New(cfg, fx.factory(), std::make_unique<PipePlayer>());
  ASSERT_TRUE(made.has_value()) << made.error().message;
  auto& f = *made;
  Recorder& bar = *fx.visuals["bar"];
  Recorder& clock = *fx.visuals["clock"];
  bar.onRender = [&](Recorder& r, const visual::Context& ctx) {
    if (r.renders == 1) {
      r.due = ctx.now + 10ms;
      r.slack = 500ms;
    }
  };
  clock.onRender = [&](Recorder& r, const visual::Context& ctx) {
    if (r.renders == 1) r.due = ctx.now + 60ms;
    if (r.seen.size() == 2) ::raise(SIGINT);
  };

  auto sig = runUntilInterrupted(*f);

  ASSERT_TRUE(sig.has_value()) << sig.error().Message();
  ASSERT_EQ(bar.at.size(), 2u);
  ASSERT_EQ(clock.at.size(), 2u);
  // The bar's step waited for the clock's wake-up, and that was the only one.
  EXPECT_EQ(bar.at[1], clock.at[1]);
  EXPECT_GE(bar.at[1] - bar.at[0], 60ms);
  EXPECT_EQ(bar.renders, 2);
  EXPECT_EQ(fx.displays["oled"]->refreshes, 2);
}

TEST(Frontend, ARefreshFailureIsLoggedOnceUntilTheDisplayWorksAgain) {
  Fixture fx;
  PipePlayer* player = nullptr;
  auto f = fx.single(player);
  ASSERT_NE(f, nullptr);
  CountingDisplay& oled = *fx.displays["oled"];
  base::log::SetTerminalLayout(false);
  const std::string line = "level=warning msg=\"display refresh failed\" display=oled error=\"bus gone\"\n";
  std::string logged;
  // Failing three times, working once, failing twice more: logged twice.
  for (bool fail : {true, true, true, false, true, true}) {
    oled.fail = fail;
    std::string log = testutil::CaptureFd(2, [&] {
      ++player->state.version;
      f->Render();
    });
    logged += log;
  }
  EXPECT_EQ(oled.refreshes, 6);
  size_t n = 0;
  for (size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1)) ++n;
  EXPECT_EQ(n, 2u) << logged;
}

TEST(Frontend, SetupErrorsNameWhatFailed) {
  struct Case {
    const char* name;
    std::function<void(config::Structure&)> change;
    bool failVisual;
    std::string message;
    base::log::Fields fields;
  };
  const Case cases[] = {
      {"visual",
       [](config::Structure&) {},
       true,
       "visual setup failed",
       {{"name", "a"}, {"type", "recorder"}, {"error", "unknown config key \"colour\""}}},
      {"page",
       [](config::Structure& c) { c.Page[1].Visual.push_back("nope"); },
       false,
       "page setup failed",
       {{"name", "other"}, {"error", "visual \"nope\" is not available"}}},
      {"player",
       [](config::Structure& c) {
         c.Player = config::Player{"squeezebox", std::nullopt, std::nullopt};
       },
       false,
       "player setup failed",
       {{"type", "squeezebox"}, {"error", "player type \"squeezebox\" is not available"}}},
      {"host",
       [](config::Structure& c) {
         c.Player = config::Player{"mpd", "box:port", std::nullopt};
       },
       false,
       "player setup failed",
       {{"type", "mpd"}, {"error", "invalid port \"port\""}}},
  };
  for (const Case& c : cases) {
    Fixture fx;
    config::Structure cfg = layout();
    c.change(cfg);
    frontend::VisualFactory make = fx.factory();
    if (c.failVisual) {
      make = [](const config::Visual&) -> base::Result<visual::VisualPtr> {
        return base::Fail(base::New("unknown config key \"colour\""));
      };
    }
    auto f = frontend::Frontend::New(cfg, make);
    ASSERT_FALSE(f.has_value()) << c.name;
    EXPECT_EQ(f.error().message, c.message) << c.name;
    ASSERT_EQ(f.error().fields.size(), c.fields.size()) << c.name;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(f.error().fields[i].key, c.fields[i].key) << c.name;
      EXPECT_EQ(f.error().fields[i].value, c.fields[i].value) << c.name;
    }
  }
}

// An input source on a pipe: every byte written is an event of the input
// "knob" ('c' a clockwise step, 'k' a click, 'h' a hold).
class PipeSource : public input::Source {
 public:
  explicit PipeSource(input::Callbacks cb) : cb_(std::move(cb)) {
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  }
  ~PipeSource() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::vector<int> Fds() const override { return {fds[0]}; }
  void Ready(int fd, input::Clock::time_point) override {
    ++readies;
    char buf[16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      cb_.event("knob", buf[i] == 'c' ? input::Event::Cw : buf[i] == 'k' ? input::Event::Click : input::Event::Hold);
    }
  }
  input::Clock::time_point NextDeadline() const override { return Clock::time_point::max(); }
  void Expire(input::Clock::time_point) override {}
  int fds[2];
  int readies = 0;

 private:
  input::Callbacks cb_;
};

TEST(Frontend, InputActsOnTheShownPage) {
  Fixture fx;
  auto owned = std::make_unique<PipePlayer>();
  PipePlayer& player = *owned;
  config::Structure cfg = layout();
  cfg.Input = {{"knob", "rotary"}};
  cfg.Page[0].Action = config::PageAction{"volume+2", std::nullopt, "pause", "page:other"};
  PipeSource* source = nullptr;
  auto f = frontend::Frontend::New(
      cfg, fx.factory(), std::move(owned),
      [&](std::span<const config::Input> inputs, input::Callbacks cb) -> base::Result<std::unique_ptr<input::Source>> {
        EXPECT_EQ(inputs.size(), 1u);
        auto s = std::make_unique<PipeSource>(std::move(cb));
        source = s.get();
        return std::unique_ptr<input::Source>(std::move(s));
      });
  ASSERT_TRUE(f.has_value()) << f.error().message;
  ASSERT_NE(source, nullptr);
  // Two steps, a click, then a hold that shows the page "other".
  ASSERT_EQ(::write(source->fds[1], "cckh", 4), 4);
  const auto start = Clock::now();
  Clock::time_point flushed{};
  fx.visuals["d"]->onRender = [&](Recorder&, const visual::Context& ctx) {
    if (player.commands.size() == 2 && flushed == Clock::time_point{}) {
      flushed = ctx.now;
      ::raise(SIGINT);
    }
  };
  ASSERT_EQ(runUntilInterrupted(**f), SIGINT);
  ASSERT_EQ(player.commands.size(), 2u);
  EXPECT_EQ(player.commands[0].kind, player::Command::Kind::Pause);
  // The two steps as one change, sent once the burst's window is over.
  EXPECT_EQ(player.commands[1].kind, player::Command::Kind::Volume);
  EXPECT_EQ(player.commands[1].points, 4);
  EXPECT_GE(flushed - start, 100ms);
  EXPECT_EQ((*f)->Page(), 1u);
  EXPECT_EQ(fx.visuals["d"]->shows, 1);
  // "top" showed only the first page: it was cleared and refreshed.
  EXPECT_EQ(fx.displays["top"]->refreshes, 2);
  EXPECT_EQ(source->readies, 1);
}

TEST(Frontend, ActionErrorsNameThePageAndKey) {
  Fixture fx;
  config::Structure cfg = layout();
  cfg.Page[1].Action = config::PageAction{std::nullopt, std::nullopt, std::nullopt, "page:nowhere"};
  auto f = frontend::Frontend::New(cfg, fx.factory(), std::make_unique<PipePlayer>());
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message, "input setup failed");
  EXPECT_EQ(f.error().fields.at(0).value, "page \"other\": rotary_hold: no page \"nowhere\"");
}

// A panel that records how it is asked to rest.
struct RestingPanel : display::rester {
  std::vector<Rest> asked;
  base::Status SetRest(Rest r) override {
    asked.push_back(r);
    return {};
  }
};

TEST(Screensaver, RestsAfterTheTimeWithoutPlayOrInputAndWakes) {
  using Rest = display::rester::Rest;
  RestingPanel panel;
  const auto t0 = Clock::now();
  frontend::Screensaver saver({&panel}, {}, t0);
  EXPECT_EQ(saver.Deadline(), Clock::time_point::max()) << "no screensaver on the page";
  const frontend::SaverSettings settings{1s, Rest::Off};
  saver.Use(&settings, t0);
  player::State stopped;
  stopped.state = player::PlayState::Stop;
  player::State playing;
  playing.state = player::PlayState::Play;

  EXPECT_EQ(saver.Deadline(), t0 + 1s);
  saver.Advance(stopped, t0 + 999ms);
  EXPECT_TRUE(panel.asked.empty());
  saver.Advance(stopped, t0 + 1s);
  EXPECT_EQ(panel.asked, std::vector<Rest>{Rest::Off});
  EXPECT_EQ(saver.Deadline(), Clock::time_point::max()) << "resting: nothing more to wake for";

  // The first input wakes and is taken; the next one acts.
  EXPECT_TRUE(saver.Input(t0 + 2s));
  EXPECT_FALSE(saver.Input(t0 + 2500ms));
  EXPECT_EQ(panel.asked, (std::vector<Rest>{Rest::Off, Rest::Awake}));
  EXPECT_EQ(saver.Deadline(), t0 + 3500ms) << "counted from the last input";

  // Playing keeps it awake however long; stopping starts the wait again.
  saver.Advance(playing, t0 + 3s);
  saver.Advance(playing, t0 + 60s);
  EXPECT_EQ(panel.asked.size(), 2u);
  saver.Advance(stopped, t0 + 61s);
  EXPECT_EQ(saver.Deadline(), t0 + 62s);
  saver.Advance(stopped, t0 + 62s);
  // Play wakes it at once.
  saver.Advance(playing, t0 + 63s);
  EXPECT_EQ(panel.asked, (std::vector<Rest>{Rest::Off, Rest::Awake, Rest::Off, Rest::Awake}));
}

// Sound through the tap counts as playing, whatever the player says (the
// music may come from a player it does not know).
TEST(Screensaver, SoundThroughTheTapKeepsAndWakesThePanels) {
  using Rest = display::rester::Rest;
  RestingPanel panel;
  const auto t0 = Clock::now();
  frontend::Screensaver saver({&panel}, {}, t0);
  const frontend::SaverSettings settings{1s, Rest::Dim};
  saver.Use(&settings, t0);
  player::State stopped;
  stopped.state = player::PlayState::Stop;
  saver.Advance(stopped, t0 + 500ms, true);
  saver.Advance(stopped, t0 + 5s, true);
  EXPECT_TRUE(panel.asked.empty());
  saver.Advance(stopped, t0 + 6s, false);
  EXPECT_EQ(saver.Deadline(), t0 + 7s);
  saver.Advance(stopped, t0 + 7s, false);
  EXPECT_EQ(panel.asked, std::vector<Rest>{Rest::Dim});
  saver.Advance(stopped, t0 + 8s, true);
  EXPECT_EQ(panel.asked, (std::vector<Rest>{Rest::Dim, Rest::Awake}));
}

TEST(Screensaver, ShiftMovesThePageAroundASquareEveryMinute) {
  RestingPanel panel;
  std::vector<image::Point> moves;
  const auto t0 = Clock::now();
  frontend::Screensaver saver(
      {&panel}, [&](image::Point p) { moves.push_back(p); }, t0);
  frontend::SaverSettings settings;
  settings.after = 1s;
  settings.shift = true;
  saver.Use(&settings, t0);
  player::State stopped;
  stopped.state = player::PlayState::Stop;
  saver.Advance(stopped, t0 + 1s);
  EXPECT_EQ(saver.Deadline(), t0 + 61s);
  for (int minute = 1; minute <= 4; ++minute) saver.Advance(stopped, t0 + 1s + std::chrono::minutes(minute));
  EXPECT_EQ(moves, (std::vector<image::Point>{{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}));
  EXPECT_TRUE(saver.Input(t0 + 10min));
  EXPECT_EQ(moves.back(), (image::Point{0, 0}));
  EXPECT_TRUE(panel.asked.empty()) << "the panels stay on";
}

TEST(Screensaver, Settings) {
  struct Case {
    std::map<std::string, std::string> config;
    std::string error;  // empty: valid
    std::chrono::milliseconds after{};
  } cases[] = {
      {{}, "", 10min},
      {{{"after", "90s"}}, "", 90s},
      {{{"after", "1h"}, {"mode", "off"}}, "", 1h},
      {{{"after", "250ms"}}, "", 250ms},
      {{{"after", "10"}}, "after: invalid duration \"10\" (a number and ms, s, m or h)"},
      {{{"after", "0s"}}, "after: must be more than 0"},
      {{{"mode", "shift"}}, "", 10min},
      {{{"mode", "burn"}}, "mode: unknown mode \"burn\" (dim, off, shift)"},
      {{{"display", "oled"}}, "unknown config key \"display\""},
  };
  for (const Case& c : cases) {
    auto s = frontend::ParseSaver({"rest", "screensaver", c.config});
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error().Message();
      EXPECT_EQ(s->after, c.after);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Message(), c.error);
    }
  }
}

}  // namespace
