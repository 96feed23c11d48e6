#pragma once

#include "update/error.h"
#include "update/version.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivara::update {

// The manifest is read up to this size; a larger body is refused unparsed.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// A body that could not be read as JSON at all (or was too large to read):
// the check ends with it rather than trying a further endpoint, as it does
// for a manifest that is JSON but does not convert.
struct ManifestBodyError : UpdateError {
  using UpdateError::UpdateError;
};

// The refusal of a body past kMaxManifestBytes, for readers that stop early.
ManifestBodyError manifestTooLarge();

struct Download {
  std::string url;        // absolute URL
  std::string signature;  // Base64 of the text of a minisign signature file
};

struct Manifest {
  Version version;
  std::string notes;                    // "" when absent
  std::optional<std::string> pubDate;   // as received, checked as RFC 3339
  std::optional<std::map<std::string, Download>> platforms;
  std::optional<Download> direct;       // top-level url and signature

  // The download for `platformKey`: from `platforms` when the manifest has
  // them (top-level url and signature are then ignored), else the top-level
  // pair. Throws UpdateError "the platform `<key>` was not found on the
  // response `platforms` object".
  Download downloadFor(const std::string& platformKey) const;
};

// Converts the body of a release endpoint's answer. Throws UpdateError with
// the text to announce: the JSON parser's reason for a body that is not JSON
// (a ManifestBodyError, as is the size refusal), "invalid type: ..." for JSON
// that is not an object, "missing field `version`", "invalid value for
// `version`: ...", "invalid value for `pub_date`: ...", "the `url` field was
// not set on the updater response", "the `signature` field was not set on
// the updater response", or a size refusal above kMaxManifestBytes.
Manifest parseManifest(std::string_view body);

// The reason `text` is not an RFC 3339 date-time; empty when it is one.
std::string rfc3339Error(std::string_view text);

// "<target>-<arch>", e.g. "linux-x86_64".
std::string platformKey(std::string_view target, std::string_view arch);
// Target ("linux", "darwin") and architecture ("x86_64", "aarch64") of the
// running build.
std::string currentTarget();
std::string currentArch();

}  // namespace kivara::update
