#pragma once
// What the "test" component (components/testing.cpp) reports about native
// interactions a test cannot reach through a page: the last drag offered.
// Recorded only while the configuration's testHooks is on.
#include <QJsonObject>
#include <Qt>

class QDrag;

namespace shell::test_hooks {

// Describes the drag as it is about to be executed with the actions offered:
// its formats, URLs, the size and SHA-256 of each format's data, the pixmap.
void recordDrag(const QDrag& drag, Qt::DropActions offered);
QJsonObject lastDrag();

}  // namespace shell::test_hooks
