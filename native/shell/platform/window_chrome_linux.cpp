// Windows and the menu bar on Linux: native decorations, a bar in each window.
#include "shell/platform/window_chrome.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>

namespace shell::platform {

void styleWindow(QWidget*, const WindowConfig&) {}

bool sharedMenuBar() { return false; }

QString menuTitle(const QString& declared, const QString& productName) {
  return declared.isEmpty() ? productName : declared;
}

void showAbout(QWidget* parent, const ShellConfig& config) {
  // Opened without a loop of its own, so the pages keep working meanwhile.
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QStringLiteral("About %1").arg(config.productName));
  // Read at arm's length like the rest of the desktop's text, never smaller.
  QFont font = box->font();
  if (font.pointSizeF() > 0 && font.pointSizeF() < 11) font.setPointSizeF(11);
  box->setFont(font);
  const int icon = QFontMetrics(font).height() * 4;
  box->setIconPixmap(QApplication::windowIcon().pixmap(icon, icon));
  box->setTextFormat(Qt::PlainText);
  box->setText(config.productName);
  QStringList lines{QStringLiteral("Version %1").arg(config.version)};
  for (const QString& line : {config.description, config.licence})
    if (!line.isEmpty()) lines << line;
  box->setInformativeText(lines.join(QStringLiteral("\n\n")));
  // The name heads the box, a size above the lines under it.
  if (auto* name = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    QFont heading = font;
    heading.setBold(true);
    heading.setPointSizeF(font.pointSizeF() * 1.3);
    name->setFont(heading);
  }
  box->open();
}

bool menusInApplicationMenu() { return false; }

}  // namespace shell::platform
