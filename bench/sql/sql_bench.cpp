// Two measures on a library of 100,000 entries with kivara's schema.
//
// The bridge's cost over the raw C API: the bridge side starts from the
// argument object's JSON text (as a page sends it) and ends with the answer's
// JSON text; the raw side runs the same cached statement and copies its
// values out.
//
// Imports under queries: 20 imports started at once, as the app runs them
// (the copy and thumbnail on the async runtime, then the row inserted through
// the bridge), alone, under a burst of 200 page queries sent at once, and
// beside a window sending page queries one after another. Statements have
// their own thread, so the imports should take about as long either way.
#include <sqlite3.h>
#include <vips/vips.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/db/migrations.h"
#include "library/import/import.h"
#include "library/import/thumbnail.h"
#include "shell/runtime.h"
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

// Photos of 1920 x 1080 with fine detail, half PNG and half JPEG: decoding
// and shrinking them is most of an import's work.
QStringList makeImages(const QString& dir, int count) {
  QStringList out;
  for (int i = 0; i < count; ++i) {
    const QString path = dir + QStringLiteral("/photo%1.%2").arg(i).arg(i % 2 ? "jpg" : "png");
    VipsImage* noise = nullptr;
    VipsImage* bands = nullptr;
    VipsImage* pixels = nullptr;
    bool ok = vips_gaussnoise(&noise, 1920, 1080, "mean", 128.0, "sigma", 40.0, "seed", i, nullptr) == 0 &&
              vips_bandjoin_const1(noise, &bands, 0.0, nullptr) == 0 &&
              vips_cast_uchar(bands, &pixels, nullptr) == 0;
    VipsImage* rgb = nullptr;
    ok = ok && vips_bandjoin_const1(pixels, &rgb, 200.0, nullptr) == 0;
    const QByteArray file = QFile::encodeName(path);
    ok = ok && (i % 2 ? vips_jpegsave(rgb, file.constData(), "Q", 90, nullptr)
                      : vips_pngsave(rgb, file.constData(), nullptr)) == 0;
    for (VipsImage* im : {noise, bands, pixels, rgb})
      if (im) g_object_unref(im);
    if (!ok) {
      std::fprintf(stderr, "cannot make %s: %s\n", qPrintable(path), vips_error_buffer());
      std::exit(1);
    }
    out << path;
  }
  return out;
}

// Fires every import at once, as a window does for a drop, and waits for the
// last row. Answers when the last import's file was in place (s) and when its
// row was (s); *importing is cleared as the last file is in place.
std::pair<double, double> importAll(shell::sql::Bridge& bridge, const QString& conn, const QStringList& files,
                                    const QString& appDir, std::atomic<bool>* importing = nullptr) {
  std::mutex m;
  std::condition_variable cv;
  int imported = 0, inserted = 0;
  Clock::time_point lastImport, lastRow;
  const auto t0 = Clock::now();
  for (const QString& file : files) {
    shell::runtime::spawn([&, file] {
      QString answer;
      try {
        answer = kivara::library::importFile(file, appDir);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "import %s: %s\n", qPrintable(file), e.what());
        std::exit(1);
      }
      const QJsonObject entry = QJsonDocument::fromJson(answer.toUtf8()).object();
      {
        std::lock_guard<std::mutex> g(m);
        lastImport = Clock::now();
        if (++imported == int(files.size()) && importing) *importing = false;
      }
      bridge.execute(conn, "INSERT INTO library (uuid, extension) VALUES ($1, $2);",
                     {entry["uuid"].toString(), entry["extension"].toString()}, [&](shell::sql::Answer a) {
                       if (!a.ok) {
                         std::fprintf(stderr, "insert: %s\n", qPrintable(a.error));
                         std::exit(1);
                       }
                       std::lock_guard<std::mutex> g(m);
                       ++inserted;
                       lastRow = Clock::now();
                       cv.notify_all();
                     });
    });
  }
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return inserted == int(files.size()); });
  return {std::chrono::duration<double>(lastImport - t0).count(), std::chrono::duration<double>(lastRow - t0).count()};
}

void importsUnderQueries(shell::sql::Bridge& bridge, const QString& conn, const QString& workDir, int imports,
                         int queries, int repeat) {
  const QString sources = workDir + "/sources";
  const QString appDir = workDir + "/data";
  for (const char* sub : {"/lib", "/thumbs"}) QDir().mkpath(appDir + sub);
  QDir().mkpath(sources);
  const QStringList files = makeImages(sources, imports);
  auto checked = [](const shell::sql::Answer& a) {
    if (!a.ok) {
      std::fprintf(stderr, "page: %s\n", qPrintable(a.error));
      std::exit(1);
    }
  };

  std::printf("\n%d imports alone, under a burst of %d page queries, and beside a window scrolling (best of %d):\n",
              imports, queries, repeat);
  double alone[2] = {1e9, 1e9}, burst[2] = {1e9, 1e9}, scrolling[2] = {1e9, 1e9};
  auto keep = [](double* best, std::pair<double, double> run) {
    best[0] = std::min(best[0], run.first);
    best[1] = std::min(best[1], run.second);
  };
  int burstDuring = 0, scrollingDuring = 0;
  for (int r = 0; r < repeat; ++r) {
    keep(alone, importAll(bridge, conn, files, appDir));

    // A burst of grid queries, all sent at once just before the imports.
    {
      std::atomic<bool> importing{true};
      std::atomic<int> during{0};
      int answered = 0;
      std::mutex m;
      std::condition_variable cv;
      for (int q = 0; q < queries; ++q) {
        bridge.select(conn, kPage, {50, (q * 50) % 5000}, [&](shell::sql::Answer a) {
          checked(a);
          if (importing) ++during;
          std::lock_guard<std::mutex> g(m);
          ++answered;
          cv.notify_all();
        });
      }
      keep(burst, importAll(bridge, conn, files, appDir, &importing));
      burstDuring = std::max(burstDuring, during.load());
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return answered == queries; });
    }

    // A window scrolling: each page query sent once the previous one
    // answered, until the imports are done (at most `queries`).
    {
      std::atomic<bool> importing{true}, rowsPending{true};
      std::atomic<int> during{0};
      std::thread window([&] {
        for (int q = 0; q < queries && rowsPending; ++q) {
          checked(bridge.select(conn, kPage, {50, (q * 50) % 5000}));
          if (importing) ++during;
        }
      });
      keep(scrolling, importAll(bridge, conn, files, appDir, &importing));
      rowsPending = false;
      window.join();
      scrollingDuring = std::max(scrollingDuring, during.load());
    }
  }
  std::printf("%-30s %9s %9s %7s %11s %7s\n", "", "alone s", "burst s", "ratio", "scrolling s", "ratio");
  const char* names[] = {"imports answered (file, thumb)", "rows inserted"};
  for (int i : {0, 1})
    std::printf("%-30s %9.3f %9.3f %6.2fx %11.3f %6.2fx\n", names[i], alone[i], burst[i], burst[i] / alone[i],
                scrolling[i], scrolling[i] / alone[i]);
  std::printf("page queries answered while importing: burst %d, scrolling %d\n", burstDuring, scrollingDuring);
  // Statements run in the order they were sent, so under the burst a row
  // waits for every query sent before it: shown, not judged.
  std::printf("goal: imports with queries running <= 1.3x alone: %s (burst %.2fx, scrolling %.2fx)\n",
              burst[0] / alone[0] <= 1.3 && scrolling[0] / alone[0] <= 1.3 ? "met" : "NOT met", burst[0] / alone[0],
              scrolling[0] / alone[0]);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kivara::library::tuneAllocatorForImages();  // as the app does at start
  int rows = 100000;
  int iterations = 31;
  int imports = 20;
  int queries = 200;
  int repeat = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rows") rows = std::atoi(argv[i + 1]);
    else if (a == "--iterations") iterations = std::atoi(argv[i + 1]);
    else if (a == "--imports") imports = std::atoi(argv[i + 1]);
    else if (a == "--queries") queries = std::atoi(argv[i + 1]);
    else if (a == "--repeat") repeat = std::atoi(argv[i + 1]);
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

  importsUnderQueries(bridge, conn, tmp.path(), imports, queries, repeat);
  shell::runtime::drain();
  return 0;
}
