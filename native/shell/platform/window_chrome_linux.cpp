// Windows and the menu bar on Linux: native decorations, a bar in each window.
#include "shell/platform/window_chrome.h"

#include <QApplication>
#include <QMessageBox>

namespace shell::platform {

void styleWindow(QWidget*, const WindowConfig&) {}

bool sharedMenuBar() { return false; }

QString menuTitle(const QString& declared, const QString& productName) {
  return declared.isEmpty() ? productName : declared;
}

void showAbout(QWidget* parent, const ShellConfig& config) {
  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("About %1").arg(config.productName));
  box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  box.setText(QStringLiteral("<b>%1</b>").arg(config.productName.toHtmlEscaped()));
  box.setInformativeText(QStringLiteral("Version %1").arg(config.version));
  box.exec();
}

}  // namespace shell::platform
