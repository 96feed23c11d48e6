// The bridge's cost over the raw C API, on a library of 100,000 entries with
// kivara's schema. The bridge side starts from the argument object's JSON text
// (as a page sends it) and ends with the answer's JSON text; the raw side
// runs the same cached statement and copies its values out.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "library/db/migrations.h"
#include "shell/sql/bridge.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kPage = "SELECT uuid, COUNT(*) OVER() as total FROM library  ORDER BY created DESC LIMIT $1 OFFSET $2";
const char* const kSearch =
    "SELECT l.uuid, COUNT(*) OVER() as total FROM library l INNER JOIN library_fts s ON s.uuid = l.uuid "
    "WHERE library_fts MATCH $1 ORDER BY rank LIMIT $2 OFFSET $3";
const char* const kOne = "SELECT * FROM library WHERE uuid = $1";

[[noreturn]] void die(sqlite3* db, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
  std::exit(1);
}

void fill(const QString& path, int rows, QString* someUuid) {
  static const char* words[] = {"cat",   "dog",    "dancing", "happy",  "reaction", "wave",  "party",
                                "fail",  "win",    "meme",    "cute",   "angry",    "sleep", "coffee",
                                "monday", "friday", "space",   "retro",  "pixel",    "loop",  "sunset",
                                "rain",  "snow",   "laugh",   "facepalm", "thumbs", "clap",  "yes"};
  constexpr int nWords = int(sizeof words / sizeof *words);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) die(db, "open");
  // The trigram index outgrows the default page cache many times over; spilling
  // it mid-transaction would make filling the slowest part of the run.
  sqlite3_exec(db, "PRAGMA cache_size = -524288", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO library (uuid, description, tags, created, updated, extension) "
                         "VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
                         -1, &ins, nullptr) != SQLITE_OK)
    die(db, "prepare insert");
  QRandomGenerator rng(20240201);
  const qint64 start = 1640995200;  // 2022-01-01
  for (int i = 0; i < rows; ++i) {
    const QByteArray uuid = QUuid::createUuidV5(QUuid(), QString::number(i)).toByteArray(QUuid::WithoutBraces);
    if (i == rows / 2) *someUuid = QString::fromLatin1(uuid);
    std::string description, tags;
    for (int w = 0, n = 2 + rng.bounded(6); w < n; ++w) description += std::string(w ? " " : "") + words[rng.bounded(nWords)];
    for (int w = 0, n = rng.bounded(5); w < n; ++w) tags += std::string(w ? " " : "") + words[rng.bounded(nWords)];
    const std::string created =
        QDateTime::fromSecsSinceEpoch(start + rng.bounded(3 * 365 * 86400), Qt::UTC)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .toStdString();
    sqlite3_bind_text(ins, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, description.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, tags.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, created.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, rng.bounded(3) ? "gif" : "png", -1, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) die(db, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die(db, "commit");
  sqlite3_close(db);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds per run of each side, after a warm-up. The two sides take
// turns so that whatever else the machine does weighs on both alike.
std::pair<std::vector<double>, std::vector<double>> timeRuns(int iterations, const std::function<size_t()>& a,
                                                             const std::function<size_t()>& b) {
  for (int i = 0; i < 3; ++i) a(), b();
  std::vector<double> ma, mb;
  size_t sink = 0;
  auto once = [&](const std::function<size_t()>& run, std::vector<double>& ms) {
    const auto t0 = Clock::now();
    sink += run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  };
  for (int i = 0; i < iterations; ++i) {
    if (i % 2) once(a, ma), once(b, mb);
    else once(b, mb), once(a, ma);
  }
  if (sink == 0) std::fprintf(stderr, "(no rows)\n");
  return {ma, mb};
}

// The raw side: one prepared statement, values bound natively, every column
// copied out the way a caller would keep it.
class Raw {
 public:
  explicit Raw(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr))
      die(db_, "raw open");
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Raw() {
    for (auto* s : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) die(db_, sql);
    stmts_.push_back(s);
    return s;
  }
  size_t run(sqlite3_stmt* s) {
    struct Value {
      int type;
      sqlite3_int64 i;
      double d;
      std::string text;
    };
    std::vector<std::vector<Value>> rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<Value> row;
      for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) {
        Value v{sqlite3_column_type(s, c), 0, 0, {}};
        if (v.type == SQLITE_INTEGER) v.i = sqlite3_column_int64(s, c);
        else if (v.type == SQLITE_FLOAT) v.d = sqlite3_column_double(s, c);
        else if (v.type != SQLITE_NULL)
          v.text.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), size_t(sqlite3_column_bytes(s, c)));
        row.push_back(std::move(v));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(s);
    return rows.size();
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rows = 100000;
  int iterations = 31;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rows") rows = std::atoi(argv[i + 1]);
    else if (a == "--iterations") iterations = std::atoi(argv[i + 1]);
  }

  QTemporaryDir tmp;
  const QString path = tmp.filePath("kivara.db");
  const QString conn = "sqlite:" + path;
  shell::sql::Bridge bridge(tmp.filePath("config"));
  bridge.addPending(conn, kivara::library::migrations());
  if (const auto a = bridge.open(conn); !a.ok) {
    std::fprintf(stderr, "open: %s\n", qPrintable(a.error));
    return 1;
  }
  const auto f0 = Clock::now();
  QString someUuid;
  fill(path, rows, &someUuid);
  std::printf("library: %d rows, filled in %.1f s (SQLite %s)\n", rows,
              std::chrono::duration<double>(Clock::now() - f0).count(), sqlite3_libversion());

  Raw raw(path);
  struct Case {
    const char* name;
    const char* sql;
    QJsonArray values;
    std::function<void(sqlite3_stmt*)> bind;
  } cases[] = {
      {"page (50, offset 0)", kPage, {50, 0},
       [](sqlite3_stmt* s) {
         sqlite3_bind_int64(s, 1, 50);
         sqlite3_bind_int64(s, 2, 0);
       }},
      {"search MATCH 'dancing cat'", kSearch, {"\"dancing cat\"", 50, 0},
       [](sqlite3_stmt* s) {
         sqlite3_bind_text(s, 1, "\"dancing cat\"", -1, SQLITE_STATIC);
         sqlite3_bind_int64(s, 2, 50);
         sqlite3_bind_int64(s, 3, 0);
       }},
      {"one row by uuid", kOne, {someUuid},
       [&](sqlite3_stmt* s) { sqlite3_bind_text(s, 1, qPrintable(someUuid), -1, SQLITE_TRANSIENT); }},
  };

  std::printf("%-28s %12s %12s %8s %10s\n", "query", "bridge ms", "raw ms", "ratio", "answer B");
  bool within = true;
  for (const Case& c : cases) {
    const QByteArray argsJson =
        QJsonDocument(QJsonObject{{"db", conn}, {"query", c.sql}, {"values", c.values}}).toJson(QJsonDocument::Compact);
    size_t answerBytes = 0;
    sqlite3_stmt* s = raw.prepare(c.sql);
    const auto [viaBridge, viaRaw] = timeRuns(iterations, [&] {
      const QJsonObject args = QJsonDocument::fromJson(argsJson).object();
      const auto a = bridge.select(args["db"].toString(), args["query"].toString(), args["values"].toArray());
      if (!a.ok) {
        std::fprintf(stderr, "%s: %s\n", c.name, qPrintable(a.error));
        std::exit(1);
      }
      answerBytes = size_t(a.json.size());
      return answerBytes;
    }, [&] {
      c.bind(s);
      return raw.run(s);
    });
    const double b = median(viaBridge), r = median(viaRaw);
    std::printf("%-28s %12.3f %12.3f %7.2fx %10zu\n", c.name, b, r, b / r, answerBytes);
    if (c.sql != kOne) within = within && b / r <= 1.5;
  }
  std::printf("goal (library queries): bridge <= 1.5x raw: %s\n", within ? "met" : "NOT met");
  return 0;
}
