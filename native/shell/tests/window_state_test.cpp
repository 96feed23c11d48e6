/*
 * Checks how window geometry is stored in a binary file, matched to monitors and put back on real
 * Qt widgets. The format tests compare encode and decode with handwritten bytes, and a table of
 * damaged files feeds both decode and the component. The component tests follow one path: a file
 * is in place before initialize, onWindowCreated applies a record, onWindowCloseRequested captures
 * the window, and onExit writes the file for the next start. Saved corners are physical pixels
 * while Qt widgets use logical ones, so the tests convert through Monitor before comparing.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdint>

#include "shell/atomic_file.h"
#include "shell/testing/fake_app.h"

namespace shell {
namespace {

using window_state::Cache;
using window_state::Monitor;
using window_state::Record;

// Bytes written out by hand from the file's layout, independent of the writer.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }
// Lowest byte first, whatever the byte order of the machine running the test: u64(33) gives 21
// followed by seven zero bytes.
QByteArray u64(std::uint64_t v) {
  QByteArray b;
  for (int i = 0; i < 8; ++i) b.append(char((v >> (8 * i)) & 0xff));
  return b;
}

// "main": 800 × 600 at (-10, 20), maximised, visible, decorated, not full screen.
// 800.0 is 0x4089000000000000 and 600.0 0x4082C00000000000 as IEEE 754 doubles.
QByteArray mainRecord() {
  // Field order: label length as 64 bits, the label without a terminator, width, height, x, y,
  // then one byte per state. Numbers are little-endian, so -10, which is 0xfffffff6 in two's
  // complement, reads f6 ff ff ff.
  return hex("0400000000000000") + "main" + hex("0000000000008940") + hex("0000000000c08240") + hex("f6ffffff") +
         hex("14000000") + hex("01010100");
}
// "settings": 780 × 400 at (1920, 0), visible, undecorated, full screen.
// 780.0 is 0x4088600000000000 and 400.0 0x4079000000000000.
QByteArray settingsRecord() {
  // x is 1920 = 0x0780, stored as 80 07 00 00.
  return hex("0800000000000000") + "settings" + hex("0000000000608840") + hex("0000000000007940") + hex("80070000") +
         hex("00000000") + hex("00010001");
}
// The same values as mainRecord(), in the order width, height, x, y, maximised, visible,
// decorated, full screen. A change to either must be made in both.
const Record kMain{800, 600, -10, 20, true, true, true, false};
const Record kSettings{780, 400, 1920, 0, false, true, false, true};

TEST(WindowStateFormat, EncodesAndDecodesTheLayoutByteForByte) {
  const QByteArray file = hex("0200000000000000") + mainRecord() + settingsRecord();
  // The fixed part takes 36 bytes: 8 for the label length, 16 for two doubles, 8 for two 32-bit
  // integers and 4 for the states. The label's bytes come on top.
  ASSERT_EQ(mainRecord().size(), 36 + 4);
  ASSERT_EQ(settingsRecord().size(), 36 + 8);
  const Cache cache{{"main", kMain}, {"settings", kSettings}};
  // Compared as spaced hex so that a failure prints readable bytes.
  EXPECT_EQ(window_state::encode(cache).toHex(' '), file.toHex(' '));
  const auto back = window_state::decode(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cache);
  // Records follow in no fixed order.
  EXPECT_EQ(window_state::decode(hex("0200000000000000") + settingsRecord() + mainRecord()), cache);
  // An empty cache is still a count of zero in 8 bytes, and that decodes to a present but empty
  // cache. A file of zero bytes is refused instead, as the table below has it.
  EXPECT_EQ(window_state::encode({}), QByteArray(8, '\0'));
  EXPECT_EQ(window_state::decode(QByteArray(8, '\0')), Cache{});
}

// Each entry breaks one rule of the layout and leaves the rest plausible. For the length one
// beyond the file, mainRecord().mid(8) leaves 32 bytes after the length field, so a length of 33
// asks for one too many.
const struct BadFile {
  const char* what;
  QByteArray bytes;
} kBadFiles[] = {
    {"zero bytes", {}},
    {"a count cut short", hex("01000000")},
    {"a count of 2^60", u64(1ull << 60) + mainRecord()},
    {"the largest count", u64(~0ull) + mainRecord()},
    {"one record more than the file holds", u64(2) + mainRecord()},
    {"a label length of 2^60", u64(1) + u64(1ull << 60) + mainRecord().mid(8)},
    {"a label length one beyond the file", u64(1) + u64(33) + mainRecord().mid(8)},
    {"truncated in the middle of a record", (u64(2) + mainRecord() + settingsRecord()).chopped(5)},
    {"invalid UTF-8 in a label", u64(1) + u64(4) + "ma\xff\xfe" + mainRecord().mid(12)},
    {"a state byte other than 0 or 1", u64(1) + mainRecord().chopped(1) + hex("02")},
    {"bytes after the last record", u64(1) + mainRecord() + "x"},
};

TEST(WindowStateFormat, RefusesDamagedFilesWithoutTrustingTheirCounts) {
  for (const auto& bad : kBadFiles) EXPECT_FALSE(window_state::decode(bad.bytes)) << bad.what;
}

TEST(WindowStateFormat, ACornerOnTheLeftOrTopEdgeIsOnTheMonitor) {
  // A Monitor pairs its logical rectangle with a scale; holds() takes a corner in physical pixels.
  const Monitor primary{QRect(0, 0, 1920, 1080), 1.0};
  // Right of it, 1280 × 720 logical at scale 2: 2560 × 1440 physical from (1920, 0).
  const Monitor hiDpi{QRect(1920, 0, 1280, 720), 2.0};
  // The bounds are half-open: 1919 is still on the primary monitor and 1920 is not. The scaled one
  // ends at 1920 + 1280 × 2 = 4480, which is already outside. The INT32 extremes matter because
  // subtracting 1920 from INT32_MIN overflows 32 bits.
  struct Case {
    QPoint corner;
    bool onPrimary, onHiDpi;
  } cases[] = {
      {{0, 0}, true, false},          // top-left corner of the monitor
      {{0, 500}, true, false},        // on the left edge
      {{500, 0}, true, false},        // on the top edge
      {{1919, 1079}, true, false},    // last pixel
      {{1920, 0}, false, true},       // the right edge belongs to the next monitor
      {{0, 1080}, false, false},      // below the bottom edge
      {{-1, 0}, false, false},
      {{0, -1}, false, false},
      {{4479, 1439}, false, true},    // last physical pixel of the scaled monitor
      {{4480, 0}, false, false},
      {{3300, 1000}, false, true},    // beyond its logical size, within its physical one
      {{INT32_MIN, INT32_MIN}, false, false},
      {{INT32_MAX, INT32_MAX}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(primary.holds(c.corner), c.onPrimary) << c.corner.x() << "," << c.corner.y();
    EXPECT_EQ(hiDpi.holds(c.corner), c.onHiDpi) << c.corner.x() << "," << c.corner.y();
  }
  // Only the distance from the monitor's corner is scaled: (3300 - 1920) / 2 + 1920 = 2610, and
  // 1000 / 2 = 500.
  EXPECT_EQ(hiDpi.toLogical({3300, 1000}), QPoint(2610, 500));
  EXPECT_EQ(hiDpi.toPhysical({2610, 500}), QPoint(3300, 1000));
  EXPECT_EQ(hiDpi.toLogical({1920, 0}), QPoint(1920, 0)) << "a monitor's corner is the same in both";
}

class WindowStateTest : public ::testing::Test {
 protected:
  QString file() const { return tmp.path() + "/.window-state"; }
  void writeFile(const QByteArray& bytes) const { atomic_file::write(file(), bytes); }
  QByteArray fileBytes() const {
    QFile f(file());
    // The marker tells a file that was never written from one that is empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // A corner well inside the (only) screen, in physical pixels.
  static QPoint insideScreen(QPoint offset) {
    // The offset is added in logical pixels and converted afterwards, so the result suits a Record
    // at whatever scale the screen has.
    const Monitor m = Monitor::of(*QGuiApplication::primaryScreen());
    return m.toPhysical(m.logical.topLeft() + offset);
  }

  // Must stay declared before app, whose initialiser already uses the folder's path.
  QTemporaryDir tmp;
  testing::FakeApp app{tmp.path()};
};

TEST_F(WindowStateTest, AWindowReopensAtItsSavedPlaceAndSize) {
  const QPoint corner = insideScreen({37, 41});
  Cache saved{{"main", Record{640, 480, corner.x(), corner.y(), false, true, true, false}},
              {"far", Record{640, 480, 100000, 100000, false, true, true, false}}};
  writeFile(window_state::encode(saved));
  WindowStateComponent states;
  states.initialize(app, QJsonValue());

  QWidget w;
  // Differs from the saved 640 × 480, so the size check below can only pass if the record was
  // applied. The test never calls show() either.
  w.resize(800, 600);
  states.onWindowCreated(app, "main", w);
  EXPECT_TRUE(w.isVisible()) << "a window recorded visible is shown";
  EXPECT_EQ(w.size(), QSize(640, 480));
  EXPECT_EQ(Monitor::of(*w.screen()).toPhysical(w.frameGeometry().topLeft()), corner);

  QWidget far;
  far.move(10, 10);
  states.onWindowCreated(app, "far", far);
  // Size and position are judged separately: the size is restored even though the corner is
  // refused.
  EXPECT_EQ(far.size(), QSize(640, 480));
  EXPECT_EQ(far.pos(), QPoint(10, 10)) << "a corner on no monitor is not applied";
}

TEST_F(WindowStateTest, AMaximisedWindowKeepsItsNormalGeometry) {
  WindowStateComponent states;
  states.initialize(app, QJsonValue());
  QWidget w;
  w.resize(700, 500);
  states.onWindowCreated(app, "main", w);
  w.show();
  // First capture, at 700 × 500; the record taken after maximising must not fall back to it.
  states.onWindowCloseRequested(app, "main", w);
  // Resized and moved after the last capture, then maximised: the record gets
  // this last normal geometry, not the one captured before.
  w.resize(720, 520);
  w.move(Monitor::of(*w.screen()).logical.topLeft() + QPoint(30, 20));
  QApplication::processEvents();
  // Noted before maximising, since frameGeometry() describes the maximised frame afterwards.
  const QPoint normalCorner = Monitor::of(*w.screen()).toPhysical(w.frameGeometry().topLeft());
  w.showMaximized();
  QApplication::processEvents();
  ASSERT_TRUE(w.isMaximized());
  states.onWindowCloseRequested(app, "main", w);
  const Record r = states.snapshot().at("main");
  EXPECT_TRUE(r.maximized);
  EXPECT_EQ(QSizeF(r.width, r.height), QSizeF(720, 520));
  EXPECT_EQ(QPoint(r.x, r.y), normalCorner);

  // Reopened: maximised, and unmaximising gives back the normal size.
  states.onExit(app);
  // A second component has nothing but the file written by onExit to learn the state from.
  WindowStateComponent next;
  next.initialize(app, QJsonValue());
  QWidget again;
  again.resize(800, 600);
  next.onWindowCreated(app, "main", again);
  QApplication::processEvents();
  EXPECT_TRUE(again.isMaximized());
  again.showNormal();
  QApplication::processEvents();
  EXPECT_EQ(again.size(), QSize(720, 520));
  EXPECT_EQ(Monitor::of(*again.screen()).toPhysical(again.frameGeometry().topLeft()), normalCorner);
}

TEST_F(WindowStateTest, FirstStartRecordsTheWindowAndExitWritesIt) {
  WindowStateComponent states;
  states.initialize(app, QJsonValue());
  QWidget w;
  w.resize(800, 600);
  states.onWindowCreated(app, "main", w);
  EXPECT_EQ(w.size(), QSize(800, 600));
  w.show();
  w.move(Monitor::of(*w.screen()).logical.topLeft());  // snapped to the top-left corner
  states.onWindowCloseRequested(app, "main", w);
  states.onExit(app);
  const auto written = window_state::decode(fileBytes());
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 1u);
  const Record r = written->at("main");
  EXPECT_EQ(QSizeF(r.width, r.height), QSizeF(800, 600));
  // Physical and logical coordinates agree at a monitor's own corner, so no conversion is needed
  // here.
  EXPECT_EQ(QPoint(r.x, r.y), Monitor::of(*w.screen()).logical.topLeft()) << "the corner on the edge is kept";
  EXPECT_TRUE(r.visible);
  EXPECT_TRUE(r.decorated);
  EXPECT_FALSE(r.maximized);
}

TEST_F(WindowStateTest, DamagedFilesStartEmptyAndAreRewrittenWholeAtExit) {
  for (const auto& bad : kBadFiles) {
    // Replaces the good file that the previous round's exit left behind.
    writeFile(bad.bytes);
    WindowStateComponent states;
    states.initialize(app, QJsonValue());
    // Nothing is salvaged: the truncated entry still holds a complete "main" record, yet the cache
    // stays empty.
    EXPECT_TRUE(states.snapshot().empty()) << bad.what;
    QWidget w;
    w.resize(760, 570);
    states.onWindowCreated(app, "main", w);
    EXPECT_EQ(w.size(), QSize(760, 570)) << bad.what;
    states.onExit(app);
    const auto written = window_state::decode(fileBytes());
    ASSERT_TRUE(written) << bad.what;
    EXPECT_EQ(written->size(), 1u) << bad.what;
  }
}

TEST_F(WindowStateTest, UnsoundSizesAreNotApplied) {
  const QPoint corner = insideScreen({5, 5});
  // NaN fails every ordered comparison, so a plain test for width <= 0 lets it through, and 1e300
  // does not fit an int. The height of 500 is sound, but must not be applied alone.
  for (double bad : {0.0, -5.0, 1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    writeFile(window_state::encode({{"main", Record{bad, 500, corner.x(), corner.y(), false, false, true, false}}}));
    WindowStateComponent states;
    states.initialize(app, QJsonValue());
    QWidget w;
    w.resize(800, 600);
    states.onWindowCreated(app, "main", w);
    EXPECT_EQ(w.size(), QSize(800, 600)) << bad;
  }
}

TEST_F(WindowStateTest, RequestsAnswerWithTheirErrorTexts) {
  WindowStateComponent states;
  states.initialize(app, QJsonValue());
  // The reply writes into a local by reference, so it has to arrive before this helper returns.
  // Without a reply the pair stays false with empty bytes.
  auto call = [&](const QString& op, const QJsonObject& args) {
    std::pair<bool, QByteArray> answer;
    Invocation inv;
    inv.command = "plugin:window-state|" + op;
    inv.args = args;
    inv.windowLabel = "main";
    inv.app = &app;
    inv.reply = std::make_shared<Reply>([&answer](bool ok, QByteArray json) { answer = {ok, std::move(json)}; });
    try {
      EXPECT_TRUE(states.handle(op, inv));
    } catch (const CommandError& e) {
      // A thrown error ends in the same reply as a direct rejection, so the checks below need not
      // tell them apart.
      inv.reply->reject(e.text());
    }
    return answer;
  };
  EXPECT_EQ(call("save_window_state", {{"flags", 64}}), std::make_pair(false, QByteArray("\"Invalid state flags bits: 64\"")));
  // 127 is 63 + 64; the message repeats the whole value, not just the surplus bit.
  EXPECT_EQ(call("save_window_state", {{"flags", 127}}), std::make_pair(false, QByteArray("\"Invalid state flags bits: 127\"")));
  // The flags are valid here, which leaves the label as the only cause for the error.
  EXPECT_EQ(call("restore_state", {{"label", "nowhere"}, {"flags", 63}}),
            std::make_pair(false, QByteArray("\"Couldn't find window with label: nowhere\"")));
  EXPECT_EQ(call("save_window_state", {{"flags", 63}}), std::make_pair(true, QByteArray("null")));
  EXPECT_EQ(fileBytes(), QByteArray(8, '\0')) << "no window open: an empty file";
}

}  // namespace
}  // namespace shell
