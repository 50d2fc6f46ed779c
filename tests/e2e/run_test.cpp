// The run loop: bringing displays up, the splash picture, idling, halting.
#include <signal.h>

#include <gtest/gtest.h>

#include "e2e/process.h"

namespace {

using e2e::Options;
using e2e::Exec;
using e2e::TempDir;

const std::string kBin = SONDRIL_BIN;

Options with(const TempDir& dir, const std::string& config, std::vector<std::string> extra = {}) {
  Options o;
  o.args = {"-c", dir.Write("sondril.toml", config)};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  o.cwd = dir.Path();
  return o;
}

TEST(Run, NoDisplaysConfigured) {
  TempDir dir;
  auto r = Exec(kBin, with(dir, "[audio]\ntype = \"alsa\"\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with(" level=fatal msg=\"no displays configured\"\n")) << r.err;
}

TEST(Run, UnregisteredDisplayType) {
  TempDir dir;
  auto r = Exec(kBin, with(dir, "[[display]]\nname = \"front\"\ntype = \"lcd\"\nsize = \"16x2\"\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("level=info msg=\"setting up display\" name=front type=lcd\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("level=fatal msg=\"display setup failed\" error=\"display \\\"lcd\\\" is not "
                              "available\" name=front type=lcd\n"))
      << r.err;
}

}  // namespace
