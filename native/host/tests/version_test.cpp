// The version is written once, in the project() line of CMakeLists.txt; the
// UI package must say the same, and the configuration the app reports says
// the version the build was configured with (that line's, unless a release
// build set KIVARA_VERSION).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "host/config.h"

namespace {

QByteArray readSource(const char* relative) {
  QFile f(QStringLiteral(KIVARA_SOURCE_DIR "/") + QLatin1String(relative));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace

TEST(Version, ConfigurationAndUiPackageCarryTheProjectVersion) {
  const QByteArray cmake = readSource("CMakeLists.txt");
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral(R"(project\(\s*kivara\s+VERSION\s+([0-9][0-9.]*))")).match(QString::fromUtf8(cmake));
  ASSERT_TRUE(m.hasMatch()) << "no project(kivara VERSION ...) line in CMakeLists.txt";
  const QString version = m.captured(1);

  EXPECT_EQ(kivara::builtInConfig().version.toStdString(), std::string(KIVARA_CONFIGURED_VERSION));
  if (!KIVARA_VERSION_OVERRIDDEN) EXPECT_EQ(version.toStdString(), std::string(KIVARA_CONFIGURED_VERSION));

  const QByteArray packageText = readSource("ui/package.json");
  ASSERT_FALSE(packageText.isEmpty()) << "cannot read ui/package.json";
  const QJsonObject package = QJsonDocument::fromJson(packageText).object();
  EXPECT_EQ(package.value(QStringLiteral("version")).toString().toStdString(), version.toStdString())
      << "ui/package.json's \"version\" differs from the project version in CMakeLists.txt";
}
