/*
 * Turns the release JSON into a checked Manifest and picks one platform's download from it.
 * parseManifest refuses an oversized or malformed body with ManifestBodyError and a wrong member
 * with UpdateError, so a Manifest it returns has passed every check here. It fills either the
 * `platforms` map or the single `direct` download, and downloadFor relies on one of them being
 * set. The lookup key comes from platformKey, joined from a target and an architecture such as
 * currentTarget and currentArch give.
 */
#include "update/manifest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSysInfo>
#include <QUrl>

namespace kivara::update {
namespace {

std::string str(const QString& s) { return s.toStdString(); }

// A member that must be text when present; absent and null both count as
// not set.
std::optional<std::string> optionalText(const QJsonObject& o, const char* name) {
  const QJsonValue v = o.value(QLatin1String(name));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) throw UpdateError(std::string("invalid type for `") + name + "`: expected a string");
  return str(v.toString());
}

// StrictMode makes QUrl reject malformed text instead of repairing it. A URL without a scheme
// counts as relative and is refused too.
void checkUrl(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) throw UpdateError("invalid value for `url`: " + str(parsed.errorString()));
  if (parsed.isRelative()) throw UpdateError("invalid value for `url`: relative URL without a base");
}

// Runs for every member of `platforms`, so one bad entry rejects the whole manifest, even when it
// belongs to another platform.
Download platformEntry(const QString& key, const QJsonValue& v) {
  if (!v.isObject()) {
    throw UpdateError("invalid type for platform `" + str(key) + "`: expected an object");
  }
  const QJsonObject o = v.toObject();
  const std::optional<std::string> url = optionalText(o, "url");
  if (!url) throw UpdateError("missing field `url`");
  const std::optional<std::string> signature = optionalText(o, "signature");
  if (!signature) throw UpdateError("missing field `signature`");
  checkUrl(*url);
  return {*url, *signature};
}

// Reads exactly `n` ASCII digits starting at `at`. Text that ends too soon gives false, so callers
// need no length check first. After a failure `value` may be untouched or hold a partial number.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// `month` must already be 1 to 12, since it indexes the table; rfc3339Error checks it first. The
// year 2000 gives 29 days for February, 1900 gives 28.
int daysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::string rfc3339Error(std::string_view s) {
  // date-time = full-date "T" full-time; full-time = HH:MM:SS[.frac] (Z / ±HH:MM)
  int year, month, day, hour, minute, second;
  // The order matters: each size test stands before the index it guards, and `||` stops at the
  // first failure, so the numbers are used only once all were read.
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) || s.size() < 8 ||
      s[7] != '-' || !digits(s, 8, 2, day)) {
    return "expected a date as YYYY-MM-DD";
  }
  if (month < 1 || month > 12) return "month out of range";
  if (day < 1 || day > daysIn(year, month)) return "day out of range";
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return "expected \"T\" between date and time";
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) || s.size() < 17 ||
      s[16] != ':' || !digits(s, 17, 2, second)) {
    return "expected a time as HH:MM:SS";
  }
  if (hour > 23) return "hour out of range";
  if (minute > 59) return "minute out of range";
  if (second > 60) return "second out of range";  // 60 is a leap second
  // The date takes 10 characters, the "T" one and the time 8, so the optional parts start at index
  // 19.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return "expected digits after the decimal point";
  }
  if (at >= s.size()) return "missing time zone offset";
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int oh, om;
    if (!digits(s, at + 1, 2, oh) || s.size() < at + 4 || s[at + 3] != ':' || !digits(s, at + 4, 2, om)) {
      return "expected a time zone offset as ±HH:MM";
    }
    if (oh > 23 || om > 59) return "time zone offset out of range";
    // Sign, two digits, colon and two digits: "2024-01-02T03:04:05+01:30" moves from 19 to 25,
    // which is its length.
    at += 6;
  } else {
    return "expected a time zone offset (\"Z\" or ±HH:MM)";
  }
  if (at != s.size()) return "unexpected text after the date-time";
  return {};
}

ManifestBodyError manifestTooLarge() {
  return ManifestBodyError("the release JSON is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
}

Manifest parseManifest(std::string_view body) {
  // Tested before the body is copied and parsed; a body of exactly the limit passes.
  if (body.size() > kMaxManifestBytes) {
    throw manifestTooLarge();
  }
  QJsonParseError parseError{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    throw ManifestBodyError(str(parseError.errorString()) + " at offset " + std::to_string(parseError.offset));
  }
  if (!doc.isObject()) throw UpdateError("invalid type: expected a JSON object");
  const QJsonObject o = doc.object();

  // Member presence and types first, then the values, then what depends on
  // `platforms`: the order in which a broken manifest reports its fault.
  std::optional<std::string> versionText = optionalText(o, "version");
  // `name` stands in only when `version` is absent or null; an empty `version` string is kept and
  // goes to parseVersion.
  if (!versionText) versionText = optionalText(o, "name");
  if (!versionText) throw UpdateError("missing field `version`");
  const std::optional<std::string> notes = optionalText(o, "notes");
  const std::optional<std::string> pubDate = optionalText(o, "pub_date");
  const QJsonValue platformsValue = o.value(QLatin1String("platforms"));
  const bool hasPlatforms = !platformsValue.isUndefined() && !platformsValue.isNull();
  if (hasPlatforms && !platformsValue.isObject()) {
    throw UpdateError("invalid type for `platforms`: expected an object");
  }
  // Read even when `platforms` is present, so a wrong type is still refused, though the values are
  // then unused.
  const std::optional<std::string> url = optionalText(o, "url");
  const std::optional<std::string> signature = optionalText(o, "signature");

  Manifest m;
  m.notes = notes.value_or("");
  if (pubDate) {
    if (std::string e = rfc3339Error(*pubDate); !e.empty()) throw UpdateError("invalid value for `pub_date`: " + e);
    m.pubDate = pubDate;
  }
  const std::optional<Version> version = parseVersion(*versionText);
  if (!version) throw UpdateError("invalid value for `version`: " + versionError(*versionText));
  m.version = *version;

  if (hasPlatforms) {
    std::map<std::string, Download> platforms;
    const QJsonObject p = platformsValue.toObject();
    // An empty `platforms` object still sets the map, so downloadFor then finds no key and throws
    // rather than turning to `direct`.
    for (auto it = p.begin(); it != p.end(); ++it) platforms.emplace(str(it.key()), platformEntry(it.key(), it.value()));
    m.platforms = std::move(platforms);
  } else {
    if (!url) throw UpdateError("the `url` field was not set on the updater response");
    if (!signature) throw UpdateError("the `signature` field was not set on the updater response");
    checkUrl(*url);
    m.direct = Download{*url, *signature};
  }
  return m;
}

// The dereference of `direct` holds for a Manifest from parseManifest, which sets it whenever
// `platforms` is absent.
Download Manifest::downloadFor(const std::string& key) const {
  if (platforms) {
    const auto it = platforms->find(key);
    if (it == platforms->end()) {
      throw UpdateError("the platform `" + key + "` was not found on the response `platforms` object");
    }
    return it->second;
  }
  return *direct;
}

std::string platformKey(std::string_view target, std::string_view arch) {
  return std::string(target) + "-" + std::string(arch);
}

std::string currentTarget() {
  // "linux" or "darwin": the kernel the build runs on is the one it was built for.
  return str(QSysInfo::kernelType());
}

// Reports the architecture Qt was built for, not the processor's, so an x86_64 build running
// translated on ARM keeps asking for x86_64.
std::string currentArch() {
  const std::string arch = str(QSysInfo::buildCpuArchitecture());
  // Qt names 64-bit ARM "arm64"; release keys use "aarch64".
  return arch == "arm64" ? "aarch64" : arch;
}

}  // namespace kivara::update
