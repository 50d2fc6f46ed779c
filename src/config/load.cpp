/*
 * Reads a configuration file within a size bound, picks a decoder from the lower-cased suffix of
 * its name, and returns the decoded records as one shared, immutable Structure. A read failure
 * passes through unchanged, except an over-size file, whose error is wrapped in a message that
 * gives the limit in MiB. An unknown suffix fails with a single HCL-style diagnostic before any
 * decoding.
 */
#include "config/load.h"

#include <cerrno>

#include <fmt/format.h>

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "config/decode.h"
#include "config/hcl/diagnostic.h"

namespace config {

std::string Suffix(const std::string& name) {
  // Only the last path element counts, so a dot in a directory name, as in "conf.d/app", yields no
  // suffix.
  size_t slash = name.rfind('/');
  std::string_view base =
      slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  // The dot is kept and the text lower-cased: "x/Main.HCL" gives ".hcl", and a name ending in "."
  // gives ".".
  return base::ToLower(base.substr(dot));
}

base::Result<std::shared_ptr<const Structure>> Load(const std::string& name) { return Load(name, nullptr); }

base::Result<std::shared_ptr<const Structure>> Load(const std::string& name, Places* places) {
  auto entry = base::log::With({{"path", name}});
  entry.Debug("loading configuration");

  auto contents = base::ReadFile(name, kMaxFileSize);
  if (!contents) {
    // Only EFBIG is reworded; kMaxFileSize >> 20 turns the byte bound of 4 << 20 back into 4 for
    // the message.
    if (base::ErrnoOf(contents.error()) == EFBIG) {
      return base::Fail(base::WrapMessage(
          fmt::format("configuration file {} is larger than {} MiB", base::Quote(name), kMaxFileSize >> 20),
          contents.error()));
    }
    return base::Fail(contents.error());
  }

  std::string suffix = Suffix(name);
  base::Result<Structure> decoded = base::Fail(base::New(""));
  if (suffix == ".cfg" || suffix == ".hcl" || suffix == ".conf") {
    entry.Trace("parsing as HCL");
    decoded = DecodeHCL(*contents, name, Syntax::Native, places);
  } else if (suffix == ".json") {
    entry.Trace("parsing as JSON");
    decoded = DecodeHCL(*contents, name, Syntax::JSON, places);
  } else if (suffix == ".toml") {
    entry.Trace("parsing as TOML");
    decoded = DecodeTOML(*contents, name, places);
  } else {
    return base::Fail(hcl::MakeError({hcl::Diagnostic{
        hcl::Severity::Error, "Unsupported file format",
        fmt::format("Cannot read from {}: unrecognized file format suffix {}.", name, base::Quote(suffix)),
        std::nullopt, std::nullopt}}));
  }
  if (!decoded) return base::Fail(decoded.error());
  // The decoded Structure is moved, not copied, into shared const storage.
  return std::make_shared<const Structure>(std::move(*decoded));
}

}  // namespace config
