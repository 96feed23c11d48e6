/*
 * Checks the JSON helpers in both directions: values to compact text, strings to escaped text, and
 * text back to values through the parser. The argument readers build on the same descriptions, so
 * the wording a value gets from describe is what a caller finds in a type error.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "shell/json.h"
#include "shell/invocation.h"

using namespace shell;

// Numbers are told apart by whether they have a fraction: 5 is an integer, 1.5 a floating point.
// Scalars show their value in backticks, while containers show only their kind.
TEST(Json, DescribesValuesTheWayArgumentErrorsName_Them) {
  struct Case {
    const char* json;
    const char* described;
  } cases[] = {
      {"5", "integer `5`"},
      {"-12", "integer `-12`"},
      {"1.5", "floating point `1.5`"},
      {"0.1", "floating point `0.1`"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"[1,2]", "sequence"},
      {"{\"a\":1}", "map"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    QJsonValue v;
    // Fatal, since a failed parse leaves no value worth describing.
    ASSERT_TRUE(json::parse(c.json, &v)) << c.json;
    EXPECT_EQ(json::describe(v).toStdString(), c.described) << c.json;
  }
}

TEST(Json, CompactTextOfScalarsAndContainers) {
  EXPECT_EQ(json::compact(QJsonValue(50)), "50");
  EXPECT_EQ(json::compact(QJsonValue(2.5)), "2.5");
  EXPECT_EQ(json::compact(QJsonValue(true)), "true");
  EXPECT_EQ(json::compact(QJsonValue()), "null");
  EXPECT_EQ(json::compact(QJsonArray{1, "a", QJsonValue()}), "[1,\"a\",null]");
  EXPECT_EQ(json::compact(QJsonValue(QString("q\"b\\\n\x01"))), "\"q\\\"b\\\\\\n\\u0001\"");
}

// The escaping every JSON answer built as text uses (the import answer among
// them): the two-character escapes where JSON has one, \u00XX for the other
// control characters, everything else as it is (UTF-8).
TEST(Json, EscapesStringContent) {
  struct Case {
    QString text;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {QString(QChar(0)) + "x", "\\u0000x"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\x7f/", "\x7f/"},  // DEL and "/" need no escape
      {QString::fromUtf8("ré🙂"), "r\xc3\xa9\xf0\x9f\x99\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::escapeString(c.text), QByteArray(c.escaped)) << c.escaped;
    // quote is the same escaping with a quotation mark on either side.
    EXPECT_EQ(json::quote(c.text), '"' + QByteArray(c.escaped) + '"') << c.escaped;
  }
  // Every code unit below 0x80 survives a round trip through a parser.
  QString all;
  // Covers 128 code units, NUL and DEL included, so a wrong escape for any of them shows up in the
  // comparison.
  for (char16_t u = 0; u < 0x80; ++u) all += QChar(u);
  QJsonValue back;
  ASSERT_TRUE(json::parse(json::quote(all), &back));
  EXPECT_EQ(back.toString(), all);
}

// Covers no value, two values, unclosed or trailing syntax, and a literal cut short.
TEST(Json, RejectsTextThatIsNotOneValue) {
  QJsonValue v;
  for (const char* bad : {"", "{", "1 2", "[1,]", "nul"}) EXPECT_FALSE(json::parse(bad, &v)) << bad;
}

// The argument errors callers match on, character for character.
TEST(ArgumentErrors, MissingKeyAndEveryWrongType) {
  const QString cmd = "setup_database";
  try {
    args::requireString(QJsonObject{}, "appDirIncoming", cmd);
    // Reached only if the call above did not throw.
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.text().toStdString(),
              "invalid args `appDirIncoming` for command `setup_database`: command setup_database missing required "
              "key appDirIncoming");
  }
  // Even null counts as a wrong type, not as a missing key.
  struct Case {
    const char* json;
    const char* found;
  } cases[] = {{"7", "integer `7`"}, {"7.25", "floating point `7.25`"}, {"true", "boolean `true`"},
               {"[]", "sequence"},   {"{}", "map"},                     {"null", "null"}};
  for (const auto& c : cases) {
    QJsonValue v;
    ASSERT_TRUE(json::parse(c.json, &v));
    try {
      args::requireString(QJsonObject{{"path", v}}, "path", "handle_file_drop_event");
      FAIL() << c.json;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.text().toStdString(), std::string("invalid args `path` for command `handle_file_drop_event`: invalid type: ") +
                                            c.found + ", expected a string");
    }
  }
  // Keys that were not asked for do not disturb the reading.
  EXPECT_EQ(args::requireString(QJsonObject{{"path", "x"}, {"extra", 1}}, "path", "c"), "x");
}
