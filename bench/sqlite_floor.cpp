// links: rv_kit
// once: --benchmark_filter=/1000$
//
// The floor under the store's saves: SQLite alone, through its C API, inserting N rows shaped like a
// transaction's row of the store (its key, its entity and 21 columns: integers, a date as seconds,
// decimals as text, a short note, nulls where a buy has none) in one transaction, into a file in WAL
// mode with synchronous=FULL, as the store writes them: one prepared statement reused for every row,
// values bound as parameters. Whatever the store's save takes beyond this is the store's own work.
//
//   BM_InsertFloor   the rows inserted and committed (insert_ms: the whole transaction)

#include <QByteArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

bool exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void BM_InsertFloor(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    double insertMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        const QByteArray path = folder.filePath(QStringLiteral("floor.db")).toUtf8();
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            !exec(db, "PRAGMA journal_mode = WAL") || !exec(db, "PRAGMA synchronous = FULL") ||
            !exec(db,
                  "CREATE TABLE \"Transaction\" (\"Z_PK\" INTEGER PRIMARY KEY, \"Z_ENT\" INTEGER NOT NULL, "
                  "\"id\", \"date\", \"amount\", \"notes\", \"fitid\", \"portfolio\", \"instrument\", "
                  "\"quantity\", \"pricePerShare\", \"commission\", \"exchangeRate\", \"tradeCurrency\", "
                  "\"incomeCategory\", \"numerator\", \"denominator\", \"adjustment\", \"isTransfer\", "
                  "\"stopLossPrice\", \"trailingStop\", \"costBasisMethod\", \"status\")")) {
            state.SkipWithError("no database");
            sqlite3_close(db);
            return;
        }
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO \"Transaction\" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        exec(db, "BEGIN IMMEDIATE");
        char note[32];
        for (int n = 1; n <= rows; ++n) {
            const int length = std::snprintf(note, sizeof note, "note %d", n);
            sqlite3_bind_int64(insert, 1, n);
            sqlite3_bind_int64(insert, 2, 4);
            sqlite3_bind_int64(insert, 3, n);
            sqlite3_bind_double(insert, 4, 473601600.0 + n * 3153.0);
            sqlite3_bind_text(insert, 5, "-103.5", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, note, length, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 8, 1);
            sqlite3_bind_int64(insert, 9, 1 + n % 300);
            sqlite3_bind_text(insert, 10, "10", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 11, "10.25", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 12, "1", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 14, "USD", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 19, 0);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                state.SkipWithError("insert failed");
                break;
            }
            sqlite3_reset(insert);
        }
        exec(db, "COMMIT");
        insertMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["insert_ms"] = insertMs;
}

BENCHMARK(BM_InsertFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
