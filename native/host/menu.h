#pragma once
// kivara's menu bar and what its own items do.
#include <QList>
#include <QString>

#include "shell/app.h"

namespace kivara {

QList<shell::Menu> applicationMenu();

// Runs on the main thread for the custom items other than Quit (which the
// shell carries out as its orderly exit).
void onMenuEvent(shell::AppHandle& app, const QString& windowLabel, const QString& itemId);

}  // namespace kivara
