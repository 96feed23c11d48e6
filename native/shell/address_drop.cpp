/*
 * Turns a drag out of a browser into web addresses and at most one image. While the drag moves,
 * offersAddresses decides without reading image data; at the drop, droppedAddresses gathers the
 * distinct addresses and the first usable image into an AddressDrop, which keepDroppedBytes can
 * then write to a file. One local file among the URLs makes both of the first two decline the
 * whole drop.
 */
#include "address_drop.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <stdexcept>

#include <sys/stat.h>

#include "atomic_file.h"
#include "platform/platform.h"

namespace shell {

namespace {

bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// Firefox writes text/x-moz-url as UTF-16 in the machine's order: address
// and title on alternate lines.
QStringList mozUrls(const QByteArray& data) {
  if (data.isEmpty()) return {};
  // ASCII text in UTF-16 has a zero in one of its first two bytes ("h" is 68 00 or 00 68), while a
  // UTF-8 address starts with two non-zero ones.
  const bool utf16 = data.size() % 2 == 0 && data.size() >= 2 && (data[1] == '\0' || data[0] == '\0');
  const QString text = utf16 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2)
                             : QString::fromUtf8(data);
  const QStringList lines = text.split(QLatin1Char('\n'));
  QStringList out;
  // Steps over the titles on the odd lines; trimming also takes the "\r" of a CRLF ending.
  for (qsizetype i = 0; i < lines.size(); i += 2) out << lines[i].trimmed().remove(QChar(0));
  return out;
}

// The image formats a browser offers, the lossless and animated ones first.
const char* const kPreferred[] = {"image/gif", "image/png", "image/webp", "image/jpeg"};

// Dots and slashes are dropped, so the result cannot name another folder or add an extension.
QString plainText(QString s, int max) {
  QString out;
  for (QChar c : s) {
    if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(' ')) out += c;
    if (out.size() >= max) break;
  }
  return out.trimmed();
}

}  // namespace

std::optional<AddressDrop> droppedAddresses(const QMimeData* mime) {
  if (!mime) return std::nullopt;
  AddressDrop drop;
  QStringList candidates;
  if (mime->hasUrls()) {
    for (const QUrl& u : mime->urls()) {
      if (u.isLocalFile()) return std::nullopt;  // a drop of files
      candidates << u.toString();
    }
  }
  if (mime->hasFormat(QStringLiteral("text/x-moz-url")))
    candidates << mozUrls(mime->data(QStringLiteral("text/x-moz-url")));
  for (const QString& c : candidates) {
    const QUrl url(c, QUrl::StrictMode);
    // Comparing the re-serialised form keeps an address listed in both formats from appearing
    // twice.
    if (isWebAddress(url) && !drop.urls.contains(url.toString())) drop.urls << url.toString();
  }
  QStringList types;
  for (const char* t : kPreferred) types << QLatin1String(t);
  for (const QString& f : mime->formats())
    if (f.startsWith(QLatin1String("image/")) && !types.contains(f)) types << f;
  for (const QString& t : types) {
    if (!mime->hasFormat(t)) continue;
    const QByteArray bytes = mime->data(t);
    // An empty or oversized format only passes the turn to the next: a PNG over the limit can
    // still yield the JPEG.
    if (bytes.isEmpty() || bytes.size() > kMaxDroppedBytes) continue;
    drop.imageType = t;
    drop.bytes = bytes;
    break;
  }
  if (drop.urls.isEmpty() && drop.bytes.isEmpty()) return std::nullopt;
  return drop;
}

// May say yes to a drop that droppedAddresses then refuses, since the contents of text/x-moz-url
// are not examined here.
bool offersAddresses(const QMimeData* mime) {
  if (!mime) return false;
  bool web = false;
  if (mime->hasUrls()) {
    for (const QUrl& u : mime->urls()) {
      if (u.isLocalFile()) return false;
      web = web || isWebAddress(u);
    }
  }
  if (web || mime->hasFormat(QStringLiteral("text/x-moz-url"))) return true;
  for (const QString& f : mime->formats())
    if (f.startsWith(QLatin1String("image/"))) return true;
  return false;
}

QString keepDroppedBytes(const QString& folder, const AddressDrop& drop) {
  if (folder.isEmpty()) throw std::runtime_error("no folder for dropped bytes");
  QString stem;
  if (!drop.urls.isEmpty()) {
    QString path = QUrl(drop.urls.first()).path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // "cat.png" gives "cat"; a leading dot alone, as in ".png", is not taken for an extension's.
    if (const qsizetype dot = last.lastIndexOf(QLatin1Char('.')); dot > 0) last.truncate(dot);
    stem = plainText(last, 120);
  }
  if (stem.isEmpty()) stem = QStringLiteral("image");
  // "image/svg+xml" becomes "svgxml"; an empty type ends as "img" below.
  QString extension = plainText(drop.imageType.mid(drop.imageType.indexOf(QLatin1Char('/')) + 1), 8).toLower();
  if (extension == QLatin1String("jpeg")) extension = QStringLiteral("jpg");
  if (extension.isEmpty() || extension.contains(QLatin1Char(' '))) extension = QStringLiteral("img");

  quint64 random = 0;
  platform::randomBytes(&random, sizeof random);
  const QString own = folder + QLatin1Char('/') + QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0'));
  // mkpath accepts an existing folder but mkdir fails on one, so the sub-folder is new and a
  // repeated stem overwrites no earlier drop.
  if (!QDir().mkpath(folder) || ::mkdir(QFile::encodeName(own).constData(), 0700) != 0)
    throw std::runtime_error("cannot make a folder in " + folder.toStdString());
  const QString target = own + QLatin1Char('/') + stem + QLatin1Char('.') + extension;
  atomic_file::write(target, drop.bytes, 0600);
  return target;
}

}  // namespace shell
