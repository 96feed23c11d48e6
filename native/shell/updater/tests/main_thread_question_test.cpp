// The updater's questions: asked from a worker, shown by the main thread, and
// never a reason for either to wait on the other once the application leaves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <optional>
#include <thread>

#include "shell/updater/main_thread_question.h"

namespace shell::updater {
namespace {

// Runs the main thread's event loop until done() holds.
void spinUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(5);
  if (!done()) loop.exec();
}

TEST(MainThreadQuestion, TheAnswerReachesTheAskerFromTheMainThread) {
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given);
    std::atomic<bool> finished{false};
    std::optional<bool> got;
    std::thread::id shownOn;
    std::thread worker([&] {
      got = askOnMainThread(
          [&](Answer answer) {
            shownOn = std::this_thread::get_id();
            // Later, as a person would: the main thread keeps running meanwhile.
            QTimer::singleShot(10, qApp, [answer, given] {
              answer(given);
              answer(!given);  // a second answer is ignored
            });
          },
          [] { return false; });
      finished = true;
    });
    spinUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    EXPECT_EQ(got, std::optional<bool>(given));
  }
}

TEST(MainThreadQuestion, GivingUpEndsTheWaitWhileTheQuestionIsUp) {
  std::atomic<bool> leaving{false};
  std::atomic<bool> shown{false};
  Answer late;
  std::optional<bool> got = true;
  std::thread worker([&] {
    got = askOnMainThread(
        [&](Answer answer) {
          late = std::move(answer);  // never answered while the worker waits
          shown = true;
        },
        [&] { return leaving.load(); });
  });
  spinUntil([&] { return shown.load(); });
  leaving = true;
  worker.join();
  EXPECT_EQ(got, std::nullopt);
  late(true);  // the person answers after all: nobody listens, nothing breaks
}

TEST(MainThreadQuestion, GivingUpNeedsNothingOfAMainThreadThatNoLongerRunsItsLoop) {
  // The application is leaving: its main thread waits for the workers and
  // runs no events, so the question is never shown. A worker that waited for
  // the main thread here would hold the exit (until its grace ran out).
  std::atomic<int> asked{0};
  std::atomic<bool> leaving{false};
  bool shown = false;
  std::optional<bool> got = true;
  std::thread worker([&] {
    got = askOnMainThread([&](Answer) { shown = true; },
                          [&] {
                            ++asked;
                            return leaving.load();
                          });
  });
  while (asked.load() < 2) std::this_thread::yield();  // the worker is waiting for the answer
  leaving = true;
  worker.join();
  EXPECT_EQ(got, std::nullopt);
  // The question still queued comes up once the loop runs again; its answer
  // goes nowhere (the application's own front puts nothing up by then).
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace shell::updater

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
