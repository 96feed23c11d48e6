#include "connection.h"

#include <sqlite3.h>

#include <QJsonValue>
#include <QVarLengthArray>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "json_out.h"
#include "shell/json.h"

namespace shell::sql {

QString databaseError(sqlite3* db) {
  return QStringLiteral("error returned from database: (code: %1) %2")
      .arg(QString::number(sqlite3_extended_errcode(db)), QString::fromUtf8(sqlite3_errmsg(db)));
}

std::unique_ptr<Connection> Connection::open(const QByteArray& path, const std::atomic<bool>* cancel,
                                             QString* error, Access access) {
  sqlite3* db = nullptr;
  // No SQLite mutex: a connection is only ever used on one thread at a time
  // (the bridge's database thread, or its background thread).
  const int mode = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc = sqlite3_open_v2(path.constData(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *error = db ? databaseError(db) : QStringLiteral("error returned from database: (code: %1) out of memory").arg(rc);
    sqlite3_close(db);
    return nullptr;
  }
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    *error = databaseError(db);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Connection> c(new Connection(db, cancel, access));
  sqlite3_set_authorizer(db, &Connection::authorize, c.get());
  // Often enough to stop within milliseconds, rarely enough to cost nothing
  // measurable.
  sqlite3_progress_handler(db, 1000, &Connection::onProgress, c.get());
  return c;
}

int Connection::onProgress(void* self) {
  auto* c = static_cast<Connection*>(self);
  if ((c->cancel_ && c->cancel_->load(std::memory_order_relaxed)) ||
      c->stopRequested_.load(std::memory_order_relaxed)) {
    c->stopped_ = Stop::Cancel;
    return 1;
  }
  if (c->deadline_ != Clock::time_point::max() && Clock::now() >= c->deadline_) {
    c->stopped_ = Stop::Deadline;
    return 1;
  }
  return 0;
}

int Connection::authorize(void* self, int action, const char* a, const char*, const char*, const char*) {
  auto* c = static_cast<Connection*>(self);
  if (action == SQLITE_ATTACH) {
    // An ATTACH statement is checked while it is prepared. VACUUM reports the
    // file it writes as an ATTACH made while it runs: "" for the temporary
    // copy of a plain VACUUM (allowed), the target of VACUUM INTO otherwise.
    if (c->stepping_ && a && !*a) return SQLITE_OK;
    c->refusal_ = c->stepping_ ? "VACUUM INTO is not allowed: it would write a copy of the database to another file"
                               : "ATTACH is not allowed: a statement works only on the database it was sent to";
    return SQLITE_DENY;
  }
  if (action == SQLITE_DETACH) {
    c->refusal_ = "DETACH is not allowed: a statement works only on the database it was sent to";
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

void Connection::fail(Outcome* result) const {
  const int code = sqlite3_errcode(db_);
  if (code == SQLITE_AUTH && refusal_)
    result->error = QString::fromLatin1(refusal_);
  else
    result->error = databaseError(db_);
  if (code == SQLITE_INTERRUPT) result->stopped = stopped_;
}

Connection::~Connection() {
  for (Entry& e : lru_) sqlite3_finalize(e.statement.stmt);
  sqlite3_close_v2(db_);
}

namespace {

// Maps one statement's parameters to value positions. "$7" and "?7" take the
// seventh value; SQLite numbers named parameters in order of appearance, so
// "$2 ... $1" must be resolved by name, not by SQLite's index.
bool mapParameters(sqlite3_stmt* stmt, std::vector<int>* out, QString* error) {
  const int n = sqlite3_bind_parameter_count(stmt);
  out->reserve(n);
  for (int i = 1; i <= n; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    if (!name) {  // a bare "?" takes its position
      out->push_back(i - 1);
      continue;
    }
    const QByteArray digits = QByteArray(name + 1);
    bool ok = !digits.isEmpty();
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    const long long number = ok ? digits.toLongLong(&ok) : 0;
    if (!ok || number < 1) {
      *error = QStringLiteral("unsupported parameter %1: statements take numbered parameters ($1, $2, ...)")
                   .arg(QString::fromUtf8(name));
      return false;
    }
    // Beyond any list a caller could send: stays unbound, which SQLite reads as NULL.
    out->push_back(number > INT32_MAX ? INT32_MAX : int(number - 1));
  }
  return true;
}

void appendValue(QByteArray& out, sqlite3_stmt* s, int c) {
  switch (sqlite3_column_type(s, c)) {
    case SQLITE_INTEGER:
      json_out::appendInt(out, sqlite3_column_int64(s, c));
      break;
    case SQLITE_FLOAT:
      json_out::appendReal(out, sqlite3_column_double(s, c));
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
      json_out::appendString(out, p, sqlite3_column_bytes(s, c));
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
      const int n = sqlite3_column_bytes(s, c);
      out.append('[');
      for (int i = 0; i < n; ++i) {
        if (i) out.append(',');
        json_out::appendUnsigned(out, p[i]);
      }
      out.append(']');
      break;
    }
    default:
      out.append("null", 4);
  }
}

// Whether only blanks, comments and semicolons are left.
bool onlyBlank(const char* p, const char* end) {
  while (p < end) {
    if (*p == ';' || *p == ' ' || *p == '\n' || *p == '\t' || *p == '\r' || *p == '\f') {
      ++p;
    } else if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      p += 2;
      while (p < end && !(end - p >= 2 && p[0] == '*' && p[1] == '/')) ++p;
      p = std::min(p + 2, end);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

struct Connection::BoundValue {
  bool null = false;
  QByteArray text;
};

// Null binds NULL, a string binds its text, and anything else binds its
// compact JSON text: callers send numbers as JSON, and SQLite converts such a
// text wherever a number is required (LIMIT, arithmetic, comparisons with
// numeric affinity).
Connection::BoundValues Connection::boundValues(const QJsonArray& values) {
  BoundValues out;
  out.reserve(values.size());
  for (const QJsonValue& v : values) {
    if (v.isNull() || v.isUndefined())
      out.append({true, {}});
    else if (v.isString())
      out.append({false, v.toString().toUtf8()});
    else
      out.append({false, shell::json::compact(v)});
  }
  return out;
}

Connection::Statement* Connection::cached(const QByteArray& sql) {
  const auto it = index_.constFind(sql);
  if (it == index_.constEnd()) return nullptr;
  lru_.splice(lru_.begin(), lru_, *it);
  return &lru_.front().statement;
}

void Connection::cache(const QByteArray& sql, Statement statement) {
  lru_.push_front({sql, std::move(statement)});
  index_.insert(sql, lru_.begin());
  if (lru_.size() > kStatementCacheCapacity) {
    index_.remove(lru_.back().sql);
    sqlite3_finalize(lru_.back().statement.stmt);
    lru_.pop_back();
  }
}

struct Connection::Rows {
  QByteArray* out = nullptr;
  bool first = true;
};

bool Connection::step(const Statement& st, const BoundValues& bound, Rows* rows, Outcome* result) {
  sqlite3_stmt* const s = st.stmt;
  for (int i = 0; i < int(st.valueIndex.size()); ++i) {
    const int vi = st.valueIndex[i];
    if (vi >= bound.size() || bound[vi].null) continue;  // unbound reads as NULL
    // Static: the text outlives the step, and the bindings are cleared before
    // it goes away.
    sqlite3_bind_text(s, i + 1, bound[vi].text.constData(), int(bound[vi].text.size()), SQLITE_STATIC);
  }

  const sqlite3_int64 changesBefore = sqlite3_total_changes64(db_);
  struct Stepping {
    bool& flag;
    explicit Stepping(bool& f) : flag(f) { flag = true; }
    ~Stepping() { flag = false; }
  } stepping(stepping_);
  int rc = sqlite3_step(s);
  if (rows && rc == SQLITE_ROW) {
    // Names are read after the first step: a cached statement is compiled
    // again there when the schema changed, and "SELECT *" may gain columns.
    // Keys are escaped once; when names repeat, the last column is kept.
    QByteArray& out = *rows->out;
    const int cols = sqlite3_column_count(s);
    QVarLengthArray<QByteArray, 16> keys(cols);
    QVarLengthArray<bool, 16> keep(cols);
    for (int c = 0; c < cols; ++c) {
      const char* name = sqlite3_column_name(s, c);
      json_out::appendString(keys[c], name ? name : "", name ? qsizetype(std::strlen(name)) : 0);
      keys[c].append(':');
      keep[c] = true;
      for (int earlier = 0; earlier < c; ++earlier)
        if (keep[earlier] && keys[earlier] == keys[c]) keep[earlier] = false;
    }
    for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
      if (!rows->first) out.append(',');
      rows->first = false;
      out.append('{');
      bool firstCol = true;
      for (int c = 0; c < cols; ++c) {
        if (!keep[c]) continue;
        if (!firstCol) out.append(',');
        firstCol = false;
        out.append(keys[c]);
        appendValue(out, s, c);
      }
      out.append('}');
    }
  }
  while (rc == SQLITE_ROW) rc = sqlite3_step(s);

  const bool ok = rc == SQLITE_DONE;
  if (!ok) {
    fail(result);
  } else if (sqlite3_total_changes64(db_) != changesBefore) {
    // sqlite3_changes keeps the count of the last statement that changed
    // rows, so a statement that changed nothing must not report it again.
    result->rowsAffected += sqlite3_changes64(db_);
  }
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return ok;
}

Connection::Outcome Connection::run(const QByteArray& sql, const QJsonArray& values, QByteArray* out,
                                    Clock::time_point deadline) {
  // The deadline covers this request only; migrations and later requests
  // set their own.
  struct Armed {
    Connection& c;
    Armed(Connection& conn, Clock::time_point d) : c(conn) {
      c.deadline_ = d;
      c.stopped_ = Stop::None;
      c.refusal_ = nullptr;
    }
    ~Armed() { c.deadline_ = Clock::time_point::max(); }
  } armed(*this, deadline);

  // A request on a read-only connection stands alone: a transaction it
  // began is not left open to pin the snapshot later requests would read.
  // On any connection, a request that fails inside a transaction it began
  // itself ("BEGIN; ...; COMMIT") rolls it back, so a text of several
  // statements is all or nothing, and the next request, whoever sent it,
  // does not run inside a transaction left half done.
  struct Alone {
    Connection& c;
    const bool beganOutside = sqlite3_get_autocommit(c.db_) != 0;
    bool succeeded = false;
    ~Alone() {
      if (sqlite3_get_autocommit(c.db_)) return;
      if (c.readOnly_ || (!succeeded && beganOutside)) sqlite3_exec(c.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } alone{*this};

  Outcome result;
  if (stopRequested_.load(std::memory_order_relaxed)) {
    result.error = QStringLiteral("interrupted");
    result.stopped = Stop::Cancel;
    return result;
  }
  const BoundValues bound = boundValues(values);
  Rows rows{out};
  if (out) out->append('[');

  if (const Statement* st = cached(sql)) {
    if (!step(*st, bound, out ? &rows : nullptr, &result)) return result;
  } else {
    const char* p = sql.constData();
    const char* const end = p + sql.size();
    bool first = true;
    while (p < end) {
      Statement st;
      const char* tail = nullptr;
      if (sqlite3_prepare_v3(db_, p, int(end - p), SQLITE_PREPARE_PERSISTENT, &st.stmt, &tail) != SQLITE_OK) {
        fail(&result);
        return result;
      }
      if (!tail || tail <= p) tail = end;
      if (st.stmt && readOnly_ && !sqlite3_stmt_readonly(st.stmt)) {
        result.error = QStringLiteral("the statement was refused: it would write, and this connection only reads");
        sqlite3_finalize(st.stmt);
        return result;
      }
      if (st.stmt) {
        if (!mapParameters(st.stmt, &st.valueIndex, &result.error)) {
          sqlite3_finalize(st.stmt);
          return result;
        }
        const bool ran = step(st, bound, out ? &rows : nullptr, &result);
        if (first && onlyBlank(tail, end))
          cache(sql, std::move(st));
        else
          sqlite3_finalize(st.stmt);
        if (!ran) return result;
        first = false;
      }
      p = tail;
    }
  }

  if (out) out->append(']');
  result.lastInsertId = sqlite3_last_insert_rowid(db_);
  result.ok = true;
  alone.succeeded = true;
  return result;
}

}  // namespace shell::sql
