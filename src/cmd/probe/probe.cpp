/*
 * Shared helpers for the bench tools: one paints the greeting along the bottom of any drawable,
 * the other timestamps a message, writes it to standard error and exits.
 */
#include "cmd/probe/probe.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "font/face7x13.h"

namespace probe {

void DrawGreeting(image::Drawable& dst, image::Color on) {
  const image::Rectangle b = dst.Bounds();
  const int baseline = b.Dy() - font::Face7x13::Descent - 1;
  font::DrawString(dst, on, font::P(0, baseline), Greeting);
}

std::string FormatLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // If localtime_r fails, the zero stamp stays, so the line still begins with a time field.
  char stamp[32] = "0000/00/00 00:00:00";
  if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line(stamp);
  line += ' ';
  line += message;
  return line;
}

void Fatal(std::string_view message) {
  const std::string line = FormatLine(message) + "\n";
  // Flushing standard output first puts its pending text ahead of the fatal line.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace probe
