#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/invocation.h"

using namespace shell;

TEST(Reply, AnswersExactlyOnceEvenWhenRacedFromManyThreads) {
  std::atomic<int> calls{0};
  auto reply = std::make_shared<Reply>([&](bool, QByteArray) { calls++; });
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([reply, i] { i % 2 ? reply->resolve(i) : reply->reject("no"); });
  for (auto& t : ts) t.join();
  reply.reset();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Reply, DroppedWithoutAnswerRejects) {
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
