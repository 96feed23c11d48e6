/*
 * Turns version text into a Version, orders two Versions and writes one back as text. Both public
 * parse functions run the same parser, which reports success as an empty string and failure as a
 * reason; one keeps the value, the other the reason. Ordering goes from the three numbers to the
 * pre-release list and then the build list, and equality is derived from it, so the two cannot
 * disagree.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace kivara::update {
namespace {

// False for empty text, so an empty number such as the middle one in "1..3" is rejected.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty pieces are kept and empty input gives one empty piece, which is how the parser notices
// "1.0.0-" or "a..b". The pieces are views into `s` and are valid only as long as its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Fills `out` or returns the reason why not.
std::string parseInto(std::string_view text, Version& out) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty()) return "empty version";

  std::string_view core = text;
  std::string_view pre, build;
  bool hasPre = false, hasBuild = false;
  // The plus is looked for before the dash because build metadata may itself contain dashes:
  // "1.0.0+a-b" has build "a-b" and no pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    hasBuild = true;
  }
  // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    hasPre = true;
  }

  const std::vector<std::string_view> numbers = split(core, '.');
  if (numbers.size() != 3) return "expected major.minor.patch";
  std::uint64_t* fields[] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view n = numbers[i];
    if (!isDigits(n)) return "version number is not a non-negative integer";
    if (n.size() > 1 && n.front() == '0') return "version number has a leading zero";
    // The text is already known to be all digits, so this fails only when the value does not fit
    // in 64 bits.
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), *fields[i]);
    if (ec != std::errc() || end != n.data() + n.size()) return "version number is too large";
  }

  auto identifiers = [](std::string_view list, bool numericRule, std::vector<std::string>& into) -> std::string {
    for (std::string_view id : split(list, '.')) {
      if (id.empty()) return "empty identifier";
      if (!std::all_of(id.begin(), id.end(), isIdentifierChar)) return "unexpected character in identifier";
      if (numericRule && isDigits(id) && id.size() > 1 && id.front() == '0')
        return "numeric pre-release identifier has a leading zero";
      into.emplace_back(id);
    }
    return {};
  };
  // The flag, not the emptiness of `pre`, decides here, so a dash with nothing after it is an
  // error.
  if (hasPre) {
    if (std::string e = identifiers(pre, true, out.pre); !e.empty()) return e;
  }
  if (hasBuild) {
    if (std::string e = identifiers(build, false, out.build); !e.empty()) return e;
  }
  return {};
}

std::strong_ordering compareIdentifier(const std::string& a, const std::string& b) {
  const bool an = isDigits(a), bn = isDigits(b);
  if (an && bn) {
    // Without leading zeros a longer number is a larger one; build metadata
    // may carry leading zeros, so strip them first and keep the text as the
    // last word.
    std::string_view as = a, bs = b;
    while (as.size() > 1 && as.front() == '0') as.remove_prefix(1);
    while (bs.size() > 1 && bs.front() == '0') bs.remove_prefix(1);
    // With zeros stripped, length decides first: "10" is above "9", though plain text order says
    // otherwise. No conversion is done, so digits of any length work.
    if (as.size() != bs.size()) return as.size() <=> bs.size();
    if (const auto c = as.compare(bs); c != 0) return c <=> 0;
    // Equal values with different spelling, such as "007" and "7", are still told apart; "007"
    // sorts lower.
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compareList(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = compareIdentifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string s;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) s += '.';
    s += ids[i];
  }
  return s;
}

}  // namespace

std::optional<Version> parseVersion(std::string_view text) {
  Version v;
  if (!parseInto(text, v).empty()) return std::nullopt;
  return v;
}

std::string versionError(std::string_view text) {
  Version v;
  return parseInto(text, v);
}

std::string Version::toString() const {
  std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) s += '-' + join(pre);
  if (!build.empty()) s += '+' + join(build);
  return s;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // Must come before the list comparison, which would put the empty list lowest and so rank 1.0.0
  // below 1.0.0-rc.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto c = compareList(a.pre, b.pre); c != 0) return c;
  return compareList(a.build, b.build);
}

bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

}  // namespace kivara::update
