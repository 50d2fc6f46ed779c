#include "config/load.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "config/decode.h"
#include "config/hcl/diagnostic.h"

namespace config {

base::Result<std::string> ReadFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::MakePathError("open", name, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(base::MakePathError("read", name, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string Suffix(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  return base::ToLower(base.substr(dot));
}

base::Result<std::shared_ptr<const Structure>> Load(const std::string& name) {
  auto entry = base::log::With({{"path", name}});
  entry.Debug("loading configuration");

  auto contents = ReadFile(name);
  if (!contents) return base::Fail(contents.error());

  std::string suffix = Suffix(name);
  base::Result<Structure> decoded = base::Fail(base::New(""));
  if (suffix == ".cfg" || suffix == ".hcl" || suffix == ".conf") {
    entry.Trace("parsing as HCL");
    decoded = DecodeHCL(*contents, name, Syntax::Native);
  } else if (suffix == ".json") {
    entry.Trace("parsing as JSON");
    decoded = DecodeHCL(*contents, name, Syntax::JSON);
  } else if (suffix == ".toml") {
    entry.Trace("parsing as TOML");
    decoded = DecodeTOML(*contents, name);
  } else {
    return base::Fail(hcl::MakeError({hcl::Diagnostic{
        hcl::Severity::Error, "Unsupported file format",
        fmt::format("Cannot read from {}: unrecognized file format suffix {}.", name, base::Quote(suffix)),
        std::nullopt, std::nullopt}}));
  }
  if (!decoded) return base::Fail(decoded.error());
  return std::make_shared<const Structure>(std::move(*decoded));
}

}  // namespace config
