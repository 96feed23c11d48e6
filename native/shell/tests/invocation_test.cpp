/*
 * Checks that a Reply calls its callback once, whether it is answered, raced or dropped, and that
 * errors reach it as JSON strings. The path readers are checked for the exact message they throw
 * as CommandError.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <functional>
#include <thread>
#include <vector>

#include "shell/invocation.h"

using namespace shell;

TEST(Reply, AnswersExactlyOnceEvenWhenRacedFromManyThreads) {
  std::atomic<int> calls{0};
  auto reply = std::make_shared<Reply>([&](bool, QByteArray) { calls++; });
  std::vector<std::thread> ts;
  // Odd threads resolve and even ones reject, so both kinds of answer compete.
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([reply, i] { i % 2 ? reply->resolve(i) : reply->reject("no"); });
  for (auto& t : ts) t.join();
  // Dropping the last reference must not add the rejection an unanswered Reply gives.
  reply.reset();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Reply, DroppedWithoutAnswerRejects) {
  // Starts as true so that false can only come from the callback.
  bool ok = true;
  QByteArray text;
  { Reply r([&](bool o, QByteArray t) { ok = o, text = t; }); }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(text.startsWith('"'));
}

TEST(Reply, ErrorsTravelAsJsonStrings) {
  QByteArray text;
  Reply r([&](bool, QByteArray t) { text = t; });
  r.reject("command Setup_Database not found");
  EXPECT_EQ(text, "\"command Setup_Database not found\"");
}

TEST(Args, PathsRefuseANulWithTheArgumentNamed) {
  const QString nul = QStringLiteral("/data/a.gif") + QChar(0) + QStringLiteral(".png");
  Invocation inv{"cmd", QJsonObject{{"path", nul}, {"ok", "/data/a.gif"}}, "main", nullptr, nullptr};
  struct Case {
    std::function<QString()> read;
    QString expected;  // "" when the read succeeds
  } cases[] = {
      {[&] { return args::requirePath(inv, "path"); }, "invalid args `path` for command `cmd`: a path cannot hold a NUL character"},
      {[&] { return args::optionalPath(inv, "path"); }, "invalid args `path` for command `cmd`: a path cannot hold a NUL character"},
      {[&] { return args::requirePath(inv, "ok"); }, ""},
      {[&] { return args::optionalPath(inv, "absent", "/x"); }, ""},
      {[&] { return args::requirePath(inv, "absent"); }, "invalid args `absent` for command `cmd`: command cmd missing required key absent"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Reached only when nothing was thrown, so a case that expects a message fails here.
      EXPECT_EQ(c.expected, "");
    } catch (const CommandError& e) {
      EXPECT_EQ(e.text(), c.expected);
    }
  }
}
