/*
 * Checks that ParseAddress turns a host setting, a password setting and two environment values
 * (host and port) into an Address, and that Address::String prints it back. Each Case runs those
 * four inputs through ParseAddress and compares the whole Address and its text. The Errors test
 * runs bad inputs and compares the messages word for word. The cases fix the precedence: a
 * non-empty host setting ignores the environment, and a set password beats one carried in the
 * environment host. With nothing set, the address falls back to localhost on port 6600.
 */
#include "player/address.h"

#include <gtest/gtest.h>

namespace {

// One parse, with the expected Address filled in the order the cases use: socket path, host, port,
// password.
struct Case {
  const char* name;
  const char* host;
  const char* password;
  const char* envHost;  // null: unset
  // Also null when unset; an empty string, as in the last case, still leaves the default port
  // 6600.
  const char* envPort;
  player::Address want;
  const char* text;  // Address::String
};

// Makes gtest print a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Addresses : public ::testing::TestWithParam<Case> {};

TEST_P(Addresses, Parse) {
  const Case& c = GetParam();
  // Every case here must parse; a failure prints the parser's own message.
  auto a = player::ParseAddress(c.host, c.password, c.envHost, c.envPort);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(*a, c.want);
  // String brackets an IPv6 host and adds the port (fe80::1 becomes [fe80::1]:6600), but gives a
  // socket path alone.
  EXPECT_EQ(a->String(), c.text);
}

// The generator below makes each Case's name the test's suffix, so names must stay unique and be
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Settings, Addresses,
    ::testing::Values(
        Case{"HostAndPort",
             "music.local:6601",
             "",
             nullptr,
             nullptr,
             {"", "music.local", "6601", ""},
             "music.local:6601"},
        Case{"HostAlone", "10.0.0.2", "", nullptr, nullptr, {"", "10.0.0.2", "6600", ""}, "10.0.0.2:6600"},
        Case{"BracketedV6", "[::1]:7000", "", nullptr, nullptr, {"", "::1", "7000", ""}, "[::1]:7000"},
        Case{"BareV6", "fe80::1", "", nullptr, nullptr, {"", "fe80::1", "6600", ""}, "[fe80::1]:6600"},
        Case{"SocketPath",
             "/run/mpd/socket",
             "pw",
             nullptr,
             nullptr,
             {"/run/mpd/socket", "", "", "pw"},
             "/run/mpd/socket"},
        Case{"AbstractSocket", "@mpd", "", nullptr, nullptr, {"@mpd", "", "", ""}, "@mpd"},
        Case{"SettingWinsOverEnvironment", "box:6600", "", "other", "7000", {"", "box", "6600", ""}, "box:6600"},
        Case{"DefaultWithoutEnvironment", "", "", nullptr, nullptr, {"", "localhost", "6600", ""}, "localhost:6600"},
        Case{"EnvironmentHostAndPort", "", "", "box", "6700", {"", "box", "6700", ""}, "box:6700"},
        Case{"EnvironmentPasswordAndSocket",
             "",
             "",
             "s3cret@/run/mpd/socket",
             nullptr,
             {"/run/mpd/socket", "", "", "s3cret"},
             "/run/mpd/socket"},
        Case{"EnvironmentAbstractSocket", "", "", "@mpd", nullptr, {"@mpd", "", "", ""}, "@mpd"},
        Case{"EnvironmentPasswordOnly", "", "", "pw@", nullptr, {"", "localhost", "6600", "pw"}, "localhost:6600"},
        Case{"SetPasswordWinsOverEnvironment", "", "mine", "theirs@box", "", {"", "box", "6600", "mine"}, "box:6600"}),
    [](const auto& info) { return std::string(info.param.name); });

// A port is rejected when empty, not numeric, above 65535 or zero. A host is rejected when empty
// before the colon, when its bracket is unclosed, or when the bracket is not followed by a colon.
TEST(Address, Errors) {
  struct {
    const char* host;
    const char* envPort;
    const char* error;
  } cases[] = {
      {"box:", nullptr, "invalid port \"\""},
      {"box:http", nullptr, "invalid port \"http\""},
      {"box:70000", nullptr, "invalid port \"70000\""},
      {":6600", nullptr, "invalid host \":6600\""},
      {"[::1", nullptr, "invalid host \"[::1\""},
      {"[::1]6600", nullptr, "invalid host \"[::1]6600\""},
      {"", "0", "invalid port \"0\" in MPD_PORT"},
      {"/run/a-folder-name-that-goes-on-and-on/and-on-and-on/past-what-a-unix-socket-address-can-hold/mpd/sockets/"
       "socket",
       nullptr,
       "socket path \"/run/a-folder-name-that-goes-on-and-on/and-on-and-on/past-what-a-unix-socket-address-can-hold/"
       "mpd/sockets/socket\" is longer than a socket can take (107 bytes)"},
  };
  // Only host and environment port vary; the password is empty and the environment host unset.
  for (const auto& c : cases) {
    auto a = player::ParseAddress(c.host, "", nullptr, c.envPort);
    ASSERT_FALSE(a.has_value()) << c.host;
    EXPECT_EQ(a.error().Message(), c.error) << c.host;
  }
  // A line break would end the password command and start another.
  auto a = player::ParseAddress("box", "pw\nkill", nullptr, nullptr);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().Message(), "the password holds a line break, which MPD cannot take");
  // 107 bytes still fit.
  EXPECT_TRUE(player::ParseAddress("/" + std::string(106, 's'), "", nullptr, nullptr).has_value());
}

}  // namespace
