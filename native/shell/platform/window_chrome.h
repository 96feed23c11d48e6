#pragma once
// The window-system half of the platform seam: how windows look and where the
// menu bar lives. window_chrome_linux.cpp or window_chrome_macos.mm is
// compiled, as for platform.h.
#include <QString>

#include "shell/config.h"

class QWidget;

namespace shell::platform {

// Applies what the declaration asks of the title bar and backdrop, once the
// window exists and before it is shown. macOS: a transparent title bar with
// the content under it, the title hidden, an empty toolbar's height, and for a
// transparent window a blurred backdrop behind the web view. Linux: the native
// decorations as they are; the page paints its own background, since a window
// without a compositor cannot show the desktop through it.
void styleWindow(QWidget* window, const WindowConfig& cfg);

// Whether one menu bar serves every window (the system's global bar, macOS),
// rather than one bar inside each window.
bool sharedMenuBar();

// The title of a submenu; an empty declared title is the application menu,
// which the system names itself where it has one.
QString menuTitle(const QString& declared, const QString& productName);

// The system's About panel, or a dialog with the name, icon, version,
// description and licence.
void showAbout(QWidget* parent, const ShellConfig& config);

// Whether the system has an application menu of its own that holds About,
// Settings and Quit (macOS); elsewhere menus follow the desktop's File, Edit,
// View, Help convention, with accelerators shown beside each item.
bool menusInApplicationMenu();

}  // namespace shell::platform
