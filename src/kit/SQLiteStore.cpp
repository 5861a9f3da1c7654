/*
 * Keeps an object graph in one SQLite file: a table per root entity, a join table per many-to-many
 * pair, and small tables for metadata, entity codes and highest keys. The constructor derives this
 * layout from the model, and the checks, the reads and the SQL text all work from it. open()
 * checks the file step by step, load() streams its rows and links to a sink, and accept() then
 * sets accepted_, which save() requires. Until accepted_ is set, closing leaves the file as it was
 * found. create() builds a new file under a temporary name and ends in open(). Failures come back
 * as false or null, with the reason in a StoreError.
 */
#include "SQLiteStore.h"

#include "FileWriting.h"

#include "Assert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kit {

using Code = StoreError::Code;

// One SQL table for a root entity and its whole tree of descendants. Rows of different entities
// share it, and each row's Z_ENT tells which entity it belongs to.
struct SQLiteStore::Table
{
    const EntityDescription *root = nullptr;
    QString name;
    // The stored columns, without Z_PK and Z_ENT. The position here is the number that
    // columnOfProperty holds, and it also fixes the order of the columns that readRows() selects.
    std::vector<QString> columns;
    // Per entity of the tree: the column of each property (by property index), -1 when not stored.
    QHash<const EntityDescription *, std::vector<int>> columnOfProperty;
};

// One table of key pairs that serves a many-to-many relationship and its inverse alike;
// joinTableFor() tells which side the caller is on.
struct SQLiteStore::JoinTable
{
    // The side whose keys fill the source column.
    const RelationshipDescription *relationship = nullptr;
    QString name;
};

namespace {

// Makes an SQL identifier. A quote inside the name is not doubled, so names must not contain one.
QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// Says whether a property has a column in its entity's table. Transient attributes have none. A
// to-many relationship has none either: many-to-many pairs live in a join table.
bool isStored(const PropertyDescription *property)
{
    if (auto attribute = property->asAttribute())
        return !attribute->isTransient();
    // What is not an attribute is taken for a relationship here; a to-one relationship is stored
    // as a column.
    return !property->asRelationship()->isToMany();
}

// Messages show the file name without its directory.
QString storeLabel(const QString &path) { return QStringLiteral("“%1”").arg(QFileInfo(path).fileName()); }

// Checks that there is a file at the path, without opening it.
bool checkPath(const QString &path, StoreError *error)
{
    // QFileInfo follows symbolic links, so a link to a regular file passes and a dangling link
    // counts as missing.
    QFileInfo info(path);
    if (!info.exists())
        return setStoreError(error, Code::NotFound,
                             QStringLiteral("The file %1 does not exist.").arg(storeLabel(path)));
    if (!info.isFile())
        return setStoreError(error, Code::NotAStore, QStringLiteral("%1 is not a file.").arg(storeLabel(path)));
    return true;
}

// Checks the 100-byte header: an SQLite database that carries the store's application id.
bool checkHeader(const QString &path, const unsigned char *header, StoreError *error)
{
    // The array has 16 bytes with its closing zero, and sizeof compares that zero too, as the
    // file's header carries it.
    static const char magic[] = "SQLite format 3";
    if (std::memcmp(header, magic, sizeof magic) != 0)
        return setStoreError(error, Code::NotAStore,
                             QStringLiteral("The file %1 is not a store.").arg(storeLabel(path)));
    // Widened to 32 unsigned bits before the shifts, so that a first byte of 128 or more does not
    // shift into the sign bit of an int.
    auto byte = [&](int i) { return std::uint32_t(header[i]); };
    // The application id is stored big-endian at offset 68: the bytes 0, 0, 1, 2 give 1 * 256 + 2
    // = 258.
    const std::uint32_t applicationID = byte(68) << 24 | byte(69) << 16 | byte(70) << 8 | byte(71);
    if (applicationID != SQLiteStore::kApplicationID)
        return setStoreError(
            error, Code::NotAStore,
            QStringLiteral("The file %1 is a database of another program, not a store.").arg(storeLabel(path)));
    return true;
}

} // namespace

// A prepared statement of the store's cache: reset and unbound when it goes out of scope.
class SQLiteStore::Statement
{
public:
    // Takes what prepare() or rowStatement() returned, null after a failure, so callers test it
    // before use. The statement still belongs to statements_; this guard does not finalize it.
    explicit Statement(sqlite3_stmt *statement) : s_(statement) { }
    ~Statement()
    {
        if (s_) {
            // An unfinished SELECT holds its read open until it is reset, and binding to a
            // statement that was stepped but not reset fails.
            sqlite3_reset(s_);
            // A reset keeps the bound values. Clearing them frees their copies and keeps them from
            // reaching the next user of the cached statement.
            sqlite3_clear_bindings(s_);
        }
    }
    // A copy would reset the statement while the other guard was still stepping through it.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    sqlite3_stmt *get() const { return s_; }

    // Binds one value by its kind. Parameters count from 1, while the result columns in column()
    // count from 0.
    int bind(int index, const StoredValue &value)
    {
        switch (value.kind()) {
        case StoredValue::Kind::Null:
            return sqlite3_bind_null(s_, index);
        case StoredValue::Kind::Integer:
            return sqlite3_bind_int64(s_, index, value.integer());
        case StoredValue::Kind::Real:
            return sqlite3_bind_double(s_, index, value.real());
        case StoredValue::Kind::Text: {
            // A decimal counts as Text and is stored in its written form, so its digits do not
            // pass through a double.
            if (const Decimal *decimal = value.decimalPointer()) {
                char text[Decimal::kMaxStringLength];
                const std::size_t length = decimal->toChars(text);
                // SQLITE_TRANSIENT makes SQLite copy the text during the call; the buffer is gone
                // when this block ends, before the statement is stepped.
                return sqlite3_bind_text(s_, index, text, int(length), SQLITE_TRANSIENT);
            }
            const QByteArray utf8 = value.textPointer()->toUtf8();
            return sqlite3_bind_text(s_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        case StoredValue::Kind::Blob: {
            const QByteArray &bytes = *value.blobPointer();
            return sqlite3_bind_blob(s_, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        }
        }
        // Reached just by a kind that none of the cases names.
        return SQLITE_MISUSE;
    }

    // Copies one result column out of the current row. The kind follows the value as stored, not a
    // declared column type. A decimal written by bind() comes back as plain text.
    static StoredValue column(sqlite3_stmt *s, int index)
    {
        switch (sqlite3_column_type(s, index)) {
        case SQLITE_INTEGER:
            return StoredValue(static_cast<long long>(sqlite3_column_int64(s, index)));
        case SQLITE_FLOAT:
            return StoredValue(sqlite3_column_double(s, index));
        case SQLITE_TEXT: {
            // The text is fetched before its length is asked for: fetching may convert the value,
            // and the byte count must be that of the converted form.
            auto text = reinterpret_cast<const char *>(sqlite3_column_text(s, index));
            return StoredValue(QString::fromUtf8(text, sqlite3_column_bytes(s, index)));
        }
        case SQLITE_BLOB: {
            // SQLite returns a null pointer for a blob of length zero; with a size of 0 that makes
            // an empty array.
            auto data = static_cast<const char *>(sqlite3_column_blob(s, index));
            return StoredValue(QByteArray(data, sqlite3_column_bytes(s, index)));
        }
        default:
            return StoredValue();
        }
    }

private:
    sqlite3_stmt *s_;
};

// ---- Row ----

int SQLiteStore::Row::column(int property) const
{
    // Gives -1 both for an index outside the entity's properties and for a property without a
    // column, so the accessors treat the two alike.
    return property >= 0 && std::size_t(property) < columns_.size() ? columns_[std::size_t(property)] : -1;
}

// Gives a view of one value, which spares the look-up when both its kind and its content are
// needed. It points into the statement's current row and is invalid after the next step or reset.
SQLiteStore::Row::Field SQLiteStore::Row::field(int property) const
{
    Field field;
    // Stored column c is result column c + 2, because readRows() selects Z_PK and Z_ENT first:
    // stored column 0 is result column 2.
    const int c = column(property);
    if (c < 0)
        return field;
    // One call into the statement per value; the connection is used by one thread only.
    field.value_ = sqlite3_column_value(statement_, c + 2);
    // The type is read before an accessor can convert the value; after a conversion SQLite no
    // longer defines what the type call returns.
    switch (sqlite3_value_type(field.value_)) {
    case SQLITE_INTEGER:
        field.kind_ = StoredValue::Kind::Integer;
        break;
    case SQLITE_FLOAT:
        field.kind_ = StoredValue::Kind::Real;
        break;
    case SQLITE_TEXT:
        field.kind_ = StoredValue::Kind::Text;
        break;
    case SQLITE_BLOB:
        field.kind_ = StoredValue::Kind::Blob;
        break;
    default:
        field.kind_ = StoredValue::Kind::Null;
        break;
    }
    return field;
}

// SQLite converts a value of another type, and NULL reads as 0. Whoever must tell NULL from a
// stored 0 has to look at the kind.
std::int64_t SQLiteStore::Row::Field::integer() const { return value_ ? sqlite3_value_int64(value_) : 0; }

double SQLiteStore::Row::Field::real() const { return value_ ? sqlite3_value_double(value_) : 0; }

// The view points into SQLite's own memory for the current row, so it must be copied to outlast
// the next step. NULL gives an empty view.
std::string_view SQLiteStore::Row::Field::utf8() const
{
    if (!value_)
        return {};
    // Text first, then the byte count, which refers to the UTF-8 form the first call produced.
    auto text = reinterpret_cast<const char *>(sqlite3_value_text(value_));
    return text ? std::string_view(text, std::size_t(sqlite3_value_bytes(value_))) : std::string_view();
}

// Unlike utf8(), this returns a copy that outlives the row.
QByteArray SQLiteStore::Row::Field::blob() const
{
    if (!value_)
        return QByteArray();
    auto data = static_cast<const char *>(sqlite3_value_blob(value_));
    return QByteArray(data, sqlite3_value_bytes(value_));
}

// Reads the type straight from the statement. A property without a column looks the same as a
// stored NULL.
StoredValue::Kind SQLiteStore::Row::kind(int property) const
{
    const int c = column(property);
    if (c < 0)
        return StoredValue::Kind::Null;
    // Ask for the kind before calling utf8() or a number accessor on the same property, since
    // their conversions can make the reported type meaningless.
    switch (sqlite3_column_type(statement_, c + 2)) {
    case SQLITE_INTEGER:
        return StoredValue::Kind::Integer;
    case SQLITE_FLOAT:
        return StoredValue::Kind::Real;
    case SQLITE_TEXT:
        return StoredValue::Kind::Text;
    case SQLITE_BLOB:
        return StoredValue::Kind::Blob;
    default:
        return StoredValue::Kind::Null;
    }
}

// Returns a copy independent of the statement, at the price of an allocation for longer text and
// blobs; utf8() avoids that.
StoredValue SQLiteStore::Row::value(int property) const
{
    const int c = column(property);
    return c < 0 ? StoredValue() : Statement::column(statement_, c + 2);
}

// Gives 0 for NULL as well as for a property without a column; kind() tells a stored 0 apart.
std::int64_t SQLiteStore::Row::integer(int property) const
{
    const int c = column(property);
    return c < 0 ? 0 : sqlite3_column_int64(statement_, c + 2);
}

// An integer in the column is converted to a double; NULL and a missing column give 0.
double SQLiteStore::Row::real(int property) const
{
    const int c = column(property);
    return c < 0 ? 0 : sqlite3_column_double(statement_, c + 2);
}

// A view into the current row, valid until the statement is stepped or reset, or the same column
// is converted to another type.
std::string_view SQLiteStore::Row::utf8(int property) const
{
    const int c = column(property);
    if (c < 0)
        return {};
    // The pointer is fetched before the length, for the same reason as in Statement::column().
    auto text = reinterpret_cast<const char *>(sqlite3_column_text(statement_, c + 2));
    return text ? std::string_view(text, std::size_t(sqlite3_column_bytes(statement_, c + 2))) : std::string_view();
}

// Touches no file: it works out the layout and leaves the connection to openConnection() or
// create().
SQLiteStore::SQLiteStore(const QString &path, const ManagedObjectModel &model) : path_(path), model_(model)
{
    // The layout is worked out once, here, and relies on the entities' trees, inverses and
    // property indexes being settled.
    KIT_ASSERT_MSG(model.isFinished(), "the model must be finished before a store uses it");
    buildLayout();
}

namespace {
// One flag for the whole process. open() reads it on its own thread and passes the value on, so a
// check already started does not see later changes.
std::atomic<bool> checkBesideLoadFailsForTesting{false};
} // namespace

// The quick check of IntegrityCheck::BesideLoad. Its thread owns its connection: it opens it, checks
// and closes it; the store reads the outcome once the thread has ended.
struct SQLiteStore::CheckBesideLoad
{
    // NotRun stands for every case without an answer: a forced failure, a file that would not
    // open, a check that could not finish. finishCheckBesideLoad() then checks on the store's
    // connection.
    enum class Outcome : std::uint8_t { NotRun, Intact, Damaged };
    // The thread writes outcome and finding, and the store reads them after join(). The join
    // orders the two, so no lock is needed.
    std::thread thread;
    Outcome outcome = Outcome::NotRun;
    std::string finding; // the check's first finding, when damaged

    // The thread works on this object, so it must end first; besides, destroying a std::thread
    // that is still joinable ends the process.
    ~CheckBesideLoad() { join(); }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor has nothing left to wait for.
    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    // The body of the thread. It reports nothing itself and leaves its result in outcome and
    // finding.
    void run(const QByteArray &file, bool failsForTesting)
    {
        // Leaves the outcome at NotRun, so a test takes the path where the check gave no answer.
        if (failsForTesting)
            return;
        sqlite3 *db = nullptr;
        // Read-only: nothing this connection does can change the file, which is not accepted yet.
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK) {
            sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
            // Waits up to 5000 milliseconds for a lock held by another connection before giving
            // up.
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt *statement = nullptr;
            // The argument 1 stops the check at its first finding. It answers with one row: "ok"
            // for an intact file, otherwise the description of that finding.
            if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW) {
                const auto text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
                // Copied, because the text belongs to the statement, which is finalized below.
                finding = text ? std::string(text, std::size_t(sqlite3_column_bytes(statement, 0))) : std::string();
                outcome = finding == "ok" ? Outcome::Intact : Outcome::Damaged;
            }
            // Any other answer (a lock, an I/O error, a damaged page the check stopped at) is
            // left to the check on the store's own connection, which reports it as before.
            sqlite3_finalize(statement);
        }
        // Outside the condition, because a failed open can still leave a handle to be closed;
        // closing a null one does nothing.
        sqlite3_close_v2(db);
    }
};

void SQLiteStore::setCheckBesideLoadFailsForTesting(bool fails) { checkBesideLoadFailsForTesting = fails; }

SQLiteStore::~SQLiteStore()
{
    // The check's connection ends before the store's own, which may remove the side files.
    checkBesideLoad_.reset();
    // An accepted store closes normally. One that was refused, or opened but not loaded, leaves
    // the file as it was.
    closeConnection(!accepted_);
}

// Derives the tables with their columns, the load order and the join tables from the model. It
// reads no file, so checkSchema() can compare the file against the result.
void SQLiteStore::buildLayout()
{
    for (const EntityDescription *root : model_.rootEntities()) {
        auto table = std::make_unique<Table>();
        table->root = root;
        table->name = root->name();
        // Properties of one name share a column across the tree. If the root has name, one child
        // adds rate and another adds date, the columns are name 0, rate 1, date 2; the second
        // child maps name to 0 and date to 2.
        QHash<QString, int> columnByName;
        const auto tree = root->selfAndDescendants();
        for (const EntityDescription *entity : tree) {
            // Properties that are not stored keep the -1, which Row::column() passes on as "no
            // column".
            std::vector<int> columns(entity->properties().size(), -1);
            for (const PropertyDescription *property : entity->properties()) {
                if (!isStored(property))
                    continue;
                auto found = columnByName.find(property->name());
                if (found == columnByName.end()) {
                    found = columnByName.insert(property->name(), int(table->columns.size()));
                    table->columns.push_back(property->name());
                }
                columns[property->index()] = found.value();
            }
            table->columnOfProperty.insert(entity, std::move(columns));
        }
        // The plain pointer stays valid when tables_ grows, since the vector moves the unique_ptr
        // and not the Table it owns.
        tableOfRoot_.insert(root, table.get());
        tables_.push_back(std::move(table));
    }
    // Tables are read after the tables their to-one relationships point into, where the
    // relationships leave an order (a cycle is broken in the model's order): the reader can then
    // link most objects as they come.
    {
        const std::size_t count = tables_.size();
        // needs[i] lists the tables that should be read before table i. A table may appear twice
        // in it, which does no harm to the test below.
        std::vector<std::vector<std::size_t>> needs(count);
        for (std::size_t i = 0; i < count; ++i) {
            for (const EntityDescription *entity : tables_[i]->root->selfAndDescendants()) {
                for (const RelationshipDescription *relationship : entity->relationships()) {
                    // Inherited relationships are skipped, because the entity that declares them
                    // is visited in the same tree. Of the rest, only a to-one with a to-many
                    // inverse asks for an order; one-to-one relationships and those without an
                    // inverse do not.
                    if (relationship->entity() != entity || relationship->isToMany() || !relationship->inverse() ||
                        !relationship->inverse()->isToMany())
                        continue;
                    const EntityDescription *destination = relationship->destination()->root();
                    // A relationship back into its own table is left out, as the table would
                    // otherwise wait for itself.
                    for (std::size_t d = 0; d < count; ++d)
                        if (d != i && tables_[d]->root == destination)
                            needs[i].push_back(d);
                }
            }
        }
        std::vector<bool> placed(count, false);
        // Each turn places one table, so the loop ends even with cycles. If table 0 needs table 1,
        // the order is 1, 0; if each needs the other, the second search takes 0 first and then 1.
        while (loadOrder_.size() < count) {
            std::size_t next = count;
            for (std::size_t i = 0; i < count && next == count; ++i)
                if (!placed[i] &&
                    std::all_of(needs[i].begin(), needs[i].end(), [&](std::size_t d) { return placed[d]; }))
                    next = i;
            // Runs its body just when the first search found nothing, that is when the remaining
            // tables wait on a cycle.
            for (std::size_t i = 0; i < count && next == count; ++i)
                if (!placed[i])
                    next = i;
            placed[next] = true;
            loadOrder_.push_back(tables_[next].get());
        }
    }
    // One table per many-to-many pair, named after the side that sorts first.
    for (const EntityDescription *entity : model_.entities()) {
        for (const RelationshipDescription *relationship : entity->relationships()) {
            // An inherited relationship keeps the join table of the entity that declares it, so it
            // is handled there and not again for each descendant.
            if (relationship->entity() != entity || !relationship->isManyToMany())
                continue;
            const RelationshipDescription *inverse = relationship->inverse();
            const QString mine = entity->name() + QLatin1Char('_') + relationship->name();
            const QString theirs = inverse->entity()->name() + QLatin1Char('_') + inverse->name();
            // The pair was already entered from its other side, which registered both directions.
            if (joinOf_.contains(relationship))
                continue;
            auto join = std::make_unique<JoinTable>();
            // The smaller name decides both the table's name and its source side, whichever side
            // is met first. For Tag_items and Item_tags the table is Z_Item_tags, and the keys of
            // Item_tags fill Z_SOURCE.
            join->relationship = mine < theirs ? relationship : inverse;
            join->name = QStringLiteral("Z_") + std::min(mine, theirs);
            joinOf_.insert(relationship, join.get());
            joinOf_.insert(inverse, join.get());
            joinTables_.push_back(std::move(join));
        }
    }
}

// Finds the join table from either side. swapped becomes true when the given relationship's own
// keys are in Z_DESTINATION. The result is null for a relationship that is not many-to-many.
const SQLiteStore::JoinTable *SQLiteStore::joinTableFor(const RelationshipDescription *relationship,
                                                        bool *swapped) const
{
    const JoinTable *join = joinOf_.value(relationship);
    // Without a join table *swapped is left untouched, so callers set it to false beforehand.
    if (join && swapped)
        *swapped = join->relationship != relationship;
    return join;
}

// Turns an SQLite code into a StoreError and returns a result that callers pass on as their
// failure. Call it before other work on the connection, since the detail is the message of the
// latest call.
bool SQLiteStore::sqliteFailed(int code, const QString &what, StoreError *error) const
{
    // The low byte of an extended code is its primary code: 522, a short read, gives 522 & 255 =
    // 10, which is SQLITE_IOERR.
    const int primary = code & 0xff;
    const Code kind = (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) ? Code::Damaged : Code::IO;
    // An open that fails without leaving a handle has no connection to ask, so the general text
    // for the code is used.
    const QString detail = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(code));
    if (kind == Code::Damaged)
        return setStoreError(error, kind,
                             QStringLiteral("The store %1 is damaged (%2: %3).").arg(storeLabel(path_), what, detail));
    // A full disk can also show up as a failed read, write or open with ENOSPC behind it. The
    // error code stays IO; the message differs so that the user learns the cause.
    const bool systemFailure = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
    if (primary == SQLITE_FULL || (systemFailure && db_ && sqlite3_system_errno(db_) == ENOSPC))
        return setStoreError(error, kind,
                             QStringLiteral("The store %1 could not be used: the disk is full (%2: %3).")
                                 .arg(storeLabel(path_), what, detail));
    return setStoreError(
        error, kind, QStringLiteral("The store %1 could not be used (%2: %3).").arg(storeLabel(path_), what, detail));
}

// Meant to be asked right after prepare() has failed, because it looks at the code of the
// connection's latest call.
bool SQLiteStore::missingTable() const
{
    // A statement naming a table the file lacks fails to prepare with a plain error; anything else
    // (a full disk, an I/O error, a lock) says nothing about what the file holds.
    return db_ && sqlite3_extended_errcode(db_) == SQLITE_ERROR;
}

bool SQLiteStore::exec(const char *sql, StoreError *error)
{
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return sqliteFailed(rc, QString::fromLatin1(sql).section(QLatin1Char(' '), 0, 1), error);
    return true;
}

// Returns the cached statement for this exact text, or makes it. The statement is shared, so two
// Statement guards must not use the same text at once: the first to end would reset the other.
sqlite3_stmt *SQLiteStore::prepare(const QString &sql, StoreError *error)
{
    if (sqlite3_stmt *cached = statements_.value(sql))
        return cached;
    sqlite3_stmt *statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // The persistent flag tells SQLite that the statement will be kept and used many times.
    const int rc =
        sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
        // A failed text is not cached, so the next call tries again. The error is recorded before
        // further calls on the connection.
        sqliteFailed(rc, QStringLiteral("prepare"), error);
        sqlite3_finalize(statement);
        return nullptr;
    }
    // From here the cache owns the statement, and closeConnection() finalizes it.
    statements_.insert(sql, statement);
    return statement;
}

// Opens the file and refuses what is not a writable store. After a failure db_ may still be set;
// the destructor closes it.
bool SQLiteStore::openConnection(StoreError *error)
{
    // Looked up before opening, because the connection may create these files itself and
    // closeConnection() must know which ones were there first.
    createdWal_ = !QFileInfo::exists(path_ + QStringLiteral("-wal"));
    createdShm_ = !QFileInfo::exists(path_ + QStringLiteral("-shm"));
    const QByteArray file = QFile::encodeName(path_);
    // Without the create flag, a file that has vanished since checkPath() is an error and not a
    // new empty database. NOMUTEX leaves out SQLite's locking, so the connection must not be used
    // by two threads at once.
    const int rc = sqlite3_open_v2(file.constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return sqliteFailed(rc, QStringLiteral("open"), error);
    // Until the store is accepted, closing must not write anything back into the file.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The header is read through the connection's own descriptor. Reading it through another one
    // would do harm when this process has the store open already: closing any descriptor of a file
    // drops every lock the process holds on it.
    {
        sqlite3_file *handle = nullptr;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK || !handle ||
            !handle->pMethods)
            return setStoreError(error, Code::IO, QStringLiteral("The file %1 cannot be read.").arg(storeLabel(path_)));
        unsigned char header[100] = {};
        // Reads 100 bytes from offset 0 of the main file. A file of 40 bytes gives a short read,
        // which means it is no store; other failures are reported as I/O errors.
        const int read = handle->pMethods->xRead(handle, header, sizeof header, 0);
        if (read == SQLITE_IOERR_SHORT_READ)
            return setStoreError(error, Code::NotAStore,
                                 QStringLiteral("The file %1 is not a store.").arg(storeLabel(path_)));
        if (read != SQLITE_OK)
            return setStoreError(error, Code::IO,
                                 QStringLiteral("The file %1 cannot be read: %2")
                                     .arg(storeLabel(path_), QString::fromUtf8(sqlite3_errstr(read))));
        // Comes before the first SQL statement on this connection, so a foreign database is
        // refused without its schema being read.
        if (!checkHeader(path_, header, error))
            return false;
    }
    // The file may come from elsewhere: nothing in it may run code or change the schema behind us.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // A lock held by another connection is waited for up to 5000 milliseconds before a call fails.
    sqlite3_busy_timeout(db_, 5000);
    // SQLite falls back to opening read-only when it may not write the file, so a successful open
    // does not show that saving will work.
    if (sqlite3_db_readonly(db_, "main") == 1)
        return setStoreError(error, Code::IO, QStringLiteral("The store %1 cannot be written.").arg(storeLabel(path_)));
    return true;
}

// Ends the connection in one of two ways: normally, where SQLite brings the journal into the file,
// or with keepFileAsIs, where the main file is left unwritten.
void SQLiteStore::closeConnection(bool keepFileAsIs)
{
    // The statements go first: with live ones, sqlite3_close_v2() would put off the real closing
    // until they were finalized.
    for (sqlite3_stmt *statement : std::as_const(statements_))
        sqlite3_finalize(statement);
    statements_.clear();
    // These are the same pointers as in statements_, already finalized above, so they are just
    // forgotten.
    rowStatements_.clear();
    if (!db_)
        return;
    // openConnection() switched off the checkpoint at closing; it must be on again before the
    // close call to have an effect.
    if (!keepFileAsIs)
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // Done after closing, when the connection no longer uses the files. A journal that was there
    // before opening may hold committed changes and is kept.
    if (keepFileAsIs) {
        // Remove the side files this connection made, so that a refused file is found as it was.
        if (createdWal_)
            QFile::remove(path_ + QStringLiteral("-wal"));
        if (createdShm_)
            QFile::remove(path_ + QStringLiteral("-shm"));
    }
}

// Reads the key and value pairs and judges them in order: the format first, since the other
// entries have a meaning just within a known format. metadata_ is set after everything has passed.
bool SQLiteStore::checkAndReadMetadata(StoreError *error)
{
    Statement statement(prepare(QStringLiteral("SELECT \"Z_KEY\", \"Z_VALUE\" FROM \"Z_METADATA\""), error));
    if (!statement)
        return !missingTable()
            ? false
            : setStoreError(error, Code::Damaged,
                            QStringLiteral("The store %1 is damaged: it has no metadata.").arg(storeLabel(path_)));
    // A key missing from the table later gives a null value, which fails the checks on kind below.
    QHash<QString, StoredValue> values;
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
        values.insert(Statement::column(statement.get(), 0).text(), Statement::column(statement.get(), 1));
    if (rc != SQLITE_DONE)
        return sqliteFailed(rc, QStringLiteral("metadata"), error);

    const StoredValue format = values.value(QStringLiteral("StoreFormat"));
    if (format.kind() != StoredValue::Kind::Integer)
        return setStoreError(
            error, Code::Damaged,
            QStringLiteral("The store %1 is damaged: its metadata has no format.").arg(storeLabel(path_)));
    // Another format number means a store this code cannot read, which is a mismatch and not
    // damage.
    if (format.integer() != kFormatVersion)
        return setStoreError(
            error, Code::ModelMismatch,
            QStringLiteral("The store %1 was written in a format this program does not read.").arg(storeLabel(path_)));
    const QString uuid = values.value(QStringLiteral("StoreUUID")).text();
    const QUuid parsed = QUuid::fromString(uuid);
    const StoredValue version = values.value(QStringLiteral("ModelVersion"));
    const StoredValue identifier = values.value(QStringLiteral("ModelVersionIdentifier"));
    // The identifier must have exactly the form create() writes: upper case, no braces. One in
    // lower case or in braces parses as a UUID but does not equal its own rewritten form, so it is
    // refused.
    if (parsed.isNull() || uuid != parsed.toString(QUuid::WithoutBraces).toUpper() ||
        version.kind() != StoredValue::Kind::Integer || identifier.kind() != StoredValue::Kind::Text)
        return setStoreError(
            error, Code::Damaged,
            QStringLiteral("The store %1 is damaged: its metadata is incomplete.").arg(storeLabel(path_)));
    metadata_.storeUUID = uuid;
    metadata_.modelVersion = int(version.integer());
    metadata_.modelVersionIdentifier = identifier.text();
    return true;
}

// Compares the file with the layout: entity codes, no triggers or views, and the columns the
// layout needs. Extra columns are accepted. It runs after the model version was matched, so a
// difference here means damage.
bool SQLiteStore::checkSchema(StoreError *error)
{
    auto damaged = [&](const QString &what) {
        return setStoreError(error, Code::Damaged,
                             QStringLiteral("The store %1 is damaged: %2.").arg(storeLabel(path_), what));
    };
    // The entity codes must name the model's entities.
    {
        Statement statement(prepare(QStringLiteral("SELECT \"Z_ENT\", \"Z_NAME\" FROM \"Z_ENTITY\""), error));
        // If the table is there but the prepare failed otherwise, the error set by prepare()
        // stands; both cases return a failure.
        if (!statement)
            return missingTable() && damaged(QStringLiteral("its entity table is missing"));
        QHash<qint64, QString> names;
        int rc;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
            names.insert(sqlite3_column_int64(statement.get(), 0), Statement::column(statement.get(), 1).text());
        if (rc != SQLITE_DONE)
            return sqliteFailed(rc, QStringLiteral("entities"), error);
        // The equal count together with the name check below makes the match exact: no entity is
        // missing and the file has no extra code.
        if (names.size() != qsizetype(model_.entities().size()))
            return damaged(QStringLiteral("its entities do not match its model version"));
        for (const EntityDescription *entity : model_.entities())
            if (names.value(entity->index()) != entity->name())
                return damaged(QStringLiteral("its entities do not match its model version"));
    }
    // A store has tables and indexes only: triggers or views would act on every save.
    {
        Statement statement(
            prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), error));
        if (!statement)
            return false;
        // A count gives one row even when nothing matches, so any other answer is a failure.
        const int rc = sqlite3_step(statement.get());
        if (rc != SQLITE_ROW)
            return sqliteFailed(rc, QStringLiteral("schema"), error);
        if (sqlite3_column_int64(statement.get(), 0) != 0)
            return damaged(QStringLiteral("it holds triggers or views that no store has"));
    }
    // Collects a table's column names. A table that does not exist gives no rows and no error, so
    // callers recognise it by its missing key columns.
    auto columnsOf = [&](const QString &table, QSet<QString> *columns) -> bool {
        Statement statement(prepare(QStringLiteral("SELECT \"name\" FROM pragma_table_info(?)"), error));
        if (!statement)
            return false;
        // The table function takes its name as a parameter, so one cached statement serves all
        // tables; the guard resets it at the end of each call.
        statement.bind(1, StoredValue(table));
        int rc;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
            columns->insert(Statement::column(statement.get(), 0).text());
        if (rc != SQLITE_DONE)
            return sqliteFailed(rc, QStringLiteral("schema"), error);
        return true;
    };
    for (const auto &table : tables_) {
        QSet<QString> columns;
        if (!columnsOf(table->name, &columns))
            return false;
        // An empty set ends here too, which is how a missing table is noticed.
        if (!columns.contains(QStringLiteral("Z_PK")) || !columns.contains(QStringLiteral("Z_ENT")))
            return damaged(QStringLiteral("the table of %1 is missing").arg(table->name));
        for (const QString &column : table->columns)
            if (!columns.contains(column))
                return damaged(QStringLiteral("the table of %1 lacks the column %2").arg(table->name, column));
    }
    for (const auto &join : joinTables_) {
        QSet<QString> columns;
        if (!columnsOf(join->name, &columns))
            return false;
        if (!columns.contains(QStringLiteral("Z_SOURCE")) || !columns.contains(QStringLiteral("Z_DESTINATION")))
            return damaged(QStringLiteral("the table %1 is missing").arg(join->name));
    }
    return true;
}

// Fills maxKeys_ with the highest key used in each tree, from the key table and from the rows
// themselves.
bool SQLiteStore::readPrimaryKeys(StoreError *error)
{
    Statement statement(prepare(QStringLiteral("SELECT \"Z_NAME\", \"Z_MAX\" FROM \"Z_PRIMARYKEY\""), error));
    if (!statement)
        return missingTable() &&
            setStoreError(error, Code::Damaged,
                          QStringLiteral("The store %1 is damaged: its key table is missing.").arg(storeLabel(path_)));
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const EntityDescription *root = model_.entityNamed(Statement::column(statement.get(), 0).text());
        // Names that are unknown or belong to an entity with a parent are passed over; keys are
        // counted per root, as the whole tree shares one table.
        if (root && !root->parent())
            maxKeys_.insert(root, sqlite3_column_int64(statement.get(), 1));
    }
    if (rc != SQLITE_DONE)
        return sqliteFailed(rc, QStringLiteral("keys"), error);
    // A key table behind its rows would hand out keys twice; trust the rows.
    for (const auto &table : tables_) {
        Statement max(prepare(QStringLiteral("SELECT max(\"Z_PK\") FROM %1").arg(quoted(table->name)), error));
        if (!max)
            return false;
        rc = sqlite3_step(max.get());
        if (rc != SQLITE_ROW)
            return sqliteFailed(rc, QStringLiteral("keys"), error);
        // max() of an empty table is NULL and reads as 0. With 7 in the key table, a highest row
        // of 9 raises the value to 9, while a highest row of 5 leaves 7, so the keys of deleted
        // rows are not given out again.
        const std::int64_t rows = sqlite3_column_int64(max.get(), 0);
        if (rows > maxKeys_.value(table->root, 0))
            maxKeys_.insert(table->root, rows);
    }
    return true;
}

// Reads the metadata without needing the store's model. It checks the header and the metadata, but
// neither the pages nor the schema.
bool SQLiteStore::readMetadata(const QString &path, StoreMetadata *metadata, StoreError *error)
{
    if (!checkPath(path, error))
        return false;
    // An empty model: the metadata needs no layout.
    static const ManagedObjectModel *empty = [] {
        // Made once and kept for the life of the process. It is finished because the store's
        // constructor insists on that.
        auto model = new ManagedObjectModel(0, QString());
        model->finish();
        return model;
    }();
    SQLiteStore store(path, *empty);
    if (!store.openConnection(error) || !store.checkAndReadMetadata(error))
        return false;
    if (metadata)
        *metadata = store.metadata_;
    // The file has proved to be a store, so closing takes the normal path and SQLite deals with
    // the journal files itself.
    store.accepted_ = true;
    return true;
}

// The same quick check as CheckBesideLoad::run(), but on the store's own connection and with
// errors reported. It blocks until the pages have been read.
bool SQLiteStore::checkIntegrity(StoreError *error)
{
    Statement check(prepare(QStringLiteral("PRAGMA quick_check(1)"), error));
    if (!check)
        return false;
    // Heavy damage can make the check itself fail with an error in place of a row; that is
    // reported through sqliteFailed().
    const int rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW)
        return sqliteFailed(rc, QStringLiteral("check"), error);
    const QString result = Statement::column(check.get(), 0).text();
    if (result != QLatin1String("ok"))
        return setStoreError(error, Code::Damaged,
                             QStringLiteral("The store %1 is damaged (%2).").arg(storeLabel(path_), result));
    return true;
}

// Waits for the parallel check and gives its verdict. It returns true at once when no check is
// pending, either because open() already checked or because an earlier call took the result.
bool SQLiteStore::finishCheckBesideLoad(StoreError *error)
{
    if (!checkBesideLoad_)
        return true;
    // Moved out of the member, so a second call finds nothing to wait for and the finished check
    // is released on return.
    const std::unique_ptr<CheckBesideLoad> check = std::move(checkBesideLoad_);
    check->join();
    switch (check->outcome) {
    case CheckBesideLoad::Outcome::Intact:
        return true;
    case CheckBesideLoad::Outcome::Damaged:
        return setStoreError(
            error, Code::Damaged,
            QStringLiteral("The store %1 is damaged (%2).").arg(storeLabel(path_), QString::fromUtf8(check->finding)));
    case CheckBesideLoad::Outcome::NotRun:
        break;
    }
    // The thread gave no verdict, so the check runs here; a store is not accepted without one.
    return checkIntegrity(error);
}

// Chooses the error to report when a step failed while the check was running. Damage comes first,
// since bad pages may be the very cause of the failure; with an intact file the failure itself is
// reported. Returns false in both cases.
bool SQLiteStore::refuseAfterCheck(const StoreError &failure, StoreError *error)
{
    if (finishCheckBesideLoad(error) && error)
        *error = failure;
    return false;
}

// Opens a store and checks all but its rows. The result is not accepted yet: load() must succeed
// before save(). With BesideLoad the page check may still be running on return, and load()
// collects its outcome.
std::unique_ptr<SQLiteStore> SQLiteStore::open(const QString &path, const ManagedObjectModel &model, StoreError *error,
                                               IntegrityCheck integrityCheck)
{
    if (!checkPath(path, error))
        return nullptr;
    // From here on each early return destroys the store, which waits for the check, closes the
    // connection and leaves the file as it was.
    std::unique_ptr<SQLiteStore> store(new SQLiteStore(path, model));
    if (!store->openConnection(error))
        return nullptr;
    bool checking = false;
    // SQLite built without thread support must not be used from two threads, even with separate
    // connections, so the check then runs here.
    if (integrityCheck == IntegrityCheck::BesideLoad && sqlite3_threadsafe() != 0) {
        auto check = std::make_unique<CheckBesideLoad>();
        try {
            // The thread holds a plain pointer to the check. Moving the unique_ptr on the next
            // line does not move the object. The file name is copied into the thread.
            check->thread = std::thread(&CheckBesideLoad::run, check.get(), QFile::encodeName(path),
                                        checkBesideLoadFailsForTesting.load());
            store->checkBesideLoad_ = std::move(check);
            checking = true;
        } catch (const std::system_error &) {
            // No thread: the check runs here, as before.
        }
    }
    if (!checking && !store->checkIntegrity(error))
        return nullptr;
    // Failures are held here and not put into error at once, because the check may still find the
    // damage behind them.
    StoreError failure;
    if (!store->checkAndReadMetadata(&failure)) {
        store->refuseAfterCheck(failure, error);
        return nullptr;
    }
    // The identifier decides, not the version number. It is compared before the schema, so an
    // older store is reported as a mismatch and not as damaged.
    if (store->metadata_.modelVersionIdentifier != model.versionIdentifier()) {
        setStoreError(&failure, Code::ModelMismatch,
                      QStringLiteral("The store %1 was written with model version %2, not %3.")
                          .arg(storeLabel(path), store->metadata_.modelVersionIdentifier, model.versionIdentifier()));
        store->refuseAfterCheck(failure, error);
        return nullptr;
    }
    if (!store->checkSchema(&failure) || !store->readPrimaryKeys(&failure)) {
        store->refuseAfterCheck(failure, error);
        return nullptr;
    }
    return store;
}

// Writes the empty schema, the metadata and the entity codes in one transaction. After a failure
// the transaction stays open, and create() discards the file.
bool SQLiteStore::createSchema(const QString &uuid, StoreError *error)
{
    QStringList sql;
    // This is the number that checkHeader() later reads from the header.
    sql << QStringLiteral("PRAGMA application_id = %1").arg(kApplicationID);
    sql << QStringLiteral("BEGIN");
    // Z_VALUE has no declared type, so SQLite keeps integers and text as they were bound;
    // checkAndReadMetadata() tests for these kinds.
    sql << QStringLiteral("CREATE TABLE \"Z_METADATA\" (\"Z_KEY\" TEXT PRIMARY KEY, \"Z_VALUE\")");
    sql << QStringLiteral("CREATE TABLE \"Z_ENTITY\" (\"Z_ENT\" INTEGER PRIMARY KEY, \"Z_NAME\" TEXT NOT NULL)");
    // Starts empty: save() adds a row for a root when its highest key first rises above 0.
    sql << QStringLiteral("CREATE TABLE \"Z_PRIMARYKEY\" (\"Z_NAME\" TEXT PRIMARY KEY, \"Z_MAX\" INTEGER NOT NULL)");
    for (const auto &table : tables_) {
        QString columns;
        for (const QString &column : table->columns)
            columns += QStringLiteral(", ") + quoted(column);
        // The property columns carry no type either, so a decimal stored as text is not turned
        // into a number. Both names go into one arg() call, so a percent sign in the first is not
        // taken for a placeholder.
        sql << QStringLiteral("CREATE TABLE %1 (\"Z_PK\" INTEGER PRIMARY KEY, \"Z_ENT\" INTEGER NOT NULL%2)")
                   .arg(quoted(table->name), columns);
    }
    for (const auto &join : joinTables_) {
        // The pair is the primary key, so a link cannot be stored twice. Without a rowid the table
        // is the index itself, sorted by source.
        sql << QStringLiteral("CREATE TABLE %1 (\"Z_SOURCE\" INTEGER NOT NULL, \"Z_DESTINATION\" INTEGER NOT NULL, "
                              "PRIMARY KEY (\"Z_SOURCE\", \"Z_DESTINATION\")) WITHOUT ROWID")
                   .arg(quoted(join->name));
        // The primary key helps look-ups by source; this index does the same for the destination,
        // which deleting the pairs of a swapped side needs.
        sql << QStringLiteral("CREATE INDEX %1 ON %2 (\"Z_DESTINATION\")")
                   .arg(quoted(join->name + QStringLiteral("_DESTINATION")), quoted(join->name));
    }
    for (const QString &statement : std::as_const(sql))
        if (!exec(statement.toUtf8().constData(), error))
            return false;

    auto insert = [&](const QString &statementText, const StoredValue &a, const StoredValue &b) {
        Statement statement(prepare(statementText, error));
        if (!statement)
            return false;
        statement.bind(1, a);
        statement.bind(2, b);
        const int rc = sqlite3_step(statement.get());
        return rc == SQLITE_DONE || sqliteFailed(rc, QStringLiteral("create"), error);
    };
    const QString metadataSQL = QStringLiteral("INSERT INTO \"Z_METADATA\" VALUES (?, ?)");
    if (!insert(metadataSQL, StoredValue("StoreFormat"), StoredValue(kFormatVersion)) ||
        !insert(metadataSQL, StoredValue("StoreUUID"), StoredValue(uuid)) ||
        !insert(metadataSQL, StoredValue("ModelVersion"), StoredValue(model_.version())) ||
        !insert(metadataSQL, StoredValue("ModelVersionIdentifier"), StoredValue(model_.versionIdentifier())))
        return false;
    // The code of an entity is its index in the model; readRows() uses it to look the entity up
    // again.
    for (const EntityDescription *entity : model_.entities())
        if (!insert(QStringLiteral("INSERT INTO \"Z_ENTITY\" VALUES (?, ?)"), StoredValue(entity->index()),
                    StoredValue(entity->name())))
            return false;
    // The journal mode cannot change to WAL inside a transaction, so this follows the commit.
    return exec("COMMIT", error) && exec("PRAGMA journal_mode = WAL", error);
}

// Makes an empty store and opens it. The result still has to be loaded before it can be saved to,
// like one from open().
std::unique_ptr<SQLiteStore> SQLiteStore::create(const QString &path, const ManagedObjectModel &model,
                                                 StoreError *error)
{
    // An early answer for the usual case. A file that appears after this is caught by
    // placeWithoutReplacing().
    if (QFileInfo::exists(path)) {
        setStoreError(error, Code::AlreadyExists, QStringLiteral("The file %1 already exists.").arg(storeLabel(path)));
        return nullptr;
    }
    // The new store is built under a temporary name and linked into place when complete. Nothing
    // may keep a descriptor of its own on the file: closing any descriptor of a file drops every lock
    // the process holds on it, and the store's connection relies on its locks to keep other
    // connections from taking the journal away.
    QString reason;
    const QString temporary = makeTemporaryBeside(path, QStringLiteral("store"), &reason);
    if (temporary.isEmpty()) {
        setStoreError(error, Code::IO,
                      QStringLiteral("The store %1 cannot be created: %2").arg(storeLabel(path), reason));
        return nullptr;
    }
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // Runs on success and failure alike. The building connection lives in an inner block, so it is
    // closed before these files go; a name that no longer exists does no harm.
    struct RemoveTemporary
    {
        const QString &name;
        ~RemoveTemporary()
        {
            for (const char *suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(name + QLatin1String(suffix));
        }
    } removeTemporary{temporary};
    // Upper case and without braces, the form that checkAndReadMetadata() demands.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    {
        SQLiteStore building(temporary, model);
        // Opened directly, since openConnection() would refuse a file that has no store header
        // yet. There is no create flag here, so the temporary file must already exist.
        const int rc = sqlite3_open_v2(temporaryName.constData(), &building.db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            building.sqliteFailed(rc, QStringLiteral("create"), error);
            return nullptr;
        }
        // Set before the schema is written, so that its commit reaches the disk before the file
        // gets its final name.
        if (!building.exec("PRAGMA synchronous = FULL", error) || !building.createSchema(uuid, error))
            return nullptr;
        building.accepted_ = true; // closing checkpoints everything into the file
    }
    // Move into place without replacing anything that appeared meanwhile; the temporary name goes
    // before the store is opened under its own.
    int code = 0;
    if (!placeWithoutReplacing(temporary, path, &reason, &code)) {
        // EEXIST means that another file took the name in the meantime; it is kept and reported
        // like one found at the start.
        setStoreError(error, code == EEXIST ? Code::AlreadyExists : Code::IO,
                      QStringLiteral("The store %1 cannot be created: %2").arg(storeLabel(path), reason));
        return nullptr;
    }
    // The new file goes through the same checks as an existing one.
    return open(path, model, error);
}

// Hands the whole store to the sink and accepts it. The order matters: rows, then the verdict of
// the check, then finishLoad(), then accept(). If a step fails, the store stays unaccepted.
bool SQLiteStore::load(LoadSink &sink, StoreError *error)
{
    StoreError failure;
    if (!readRows(sink, &failure))
        return refuseAfterCheck(failure, error);
    // Nothing is handed over from a store the check finds damaged.
    if (!finishCheckBesideLoad(error) || !sink.finishLoad(error))
        return false;
    return accept(error);
}

// Streams the tables in loadOrder_ and then the join tables, so both ends of a link have been
// delivered before the link. A sink that returns false stops the reading.
bool SQLiteStore::readRows(LoadSink &sink, StoreError *error)
{
    for (const Table *table : loadOrder_) {
        QString select = QStringLiteral("SELECT \"Z_PK\", \"Z_ENT\"");
        for (const QString &column : table->columns)
            select += QStringLiteral(", ") + quoted(column);
        // Rows come in rising key order; Z_PK is the table's own key, so SQLite needs no separate
        // sort.
        select += QStringLiteral(" FROM %1 ORDER BY \"Z_PK\"").arg(quoted(table->name));
        Statement statement(prepare(select, error));
        if (!statement)
            return false;
        // Rows of one entity mostly come in runs: its columns are looked up when the entity changes.
        const EntityDescription *columnsEntity = nullptr;
        // Points into the layout, which does not change after the constructor.
        const std::vector<int> *columns = nullptr;
        int rc;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
            sqlite3_stmt *s = statement.get();
            const std::int64_t key = sqlite3_column_int64(s, 0);
            const std::int64_t code = sqlite3_column_int64(s, 1);
            // The code comes from the file, so its range is tested before it is used as an index:
            // with 5 entities, 0 to 4 are valid.
            const EntityDescription *entity =
                code >= 0 && code < qint64(model_.entities().size()) ? model_.entities()[std::size_t(code)] : nullptr;
            // A valid code is not enough: the entity must belong to this table's tree, must not be
            // abstract, and keys start at 1.
            if (!entity || entity->root() != table->root || entity->isAbstract() || key <= 0)
                return setStoreError(error, Code::Damaged,
                                     QStringLiteral("The store %1 is damaged: a row of %2 has no valid entity.")
                                         .arg(storeLabel(path_), table->name));
            if (entity != columnsEntity) {
                columnsEntity = entity;
                columns = &table->columnOfProperty.constFind(entity).value();
            }
            // The Row refers to the statement's current row, so the sink must copy what it keeps
            // before it returns.
            if (!sink.loadObject(entity, key, Row(s, *columns), error))
                return false;
        }
        if (rc != SQLITE_DONE)
            return sqliteFailed(rc, QStringLiteral("load"), error);
        // Tells the sink that no more rows of this tree will follow.
        sink.didLoadTree(table->root);
    }
    for (const auto &join : joinTables_) {
        Statement statement(
            prepare(QStringLiteral("SELECT \"Z_SOURCE\", \"Z_DESTINATION\" FROM %1").arg(quoted(join->name)), error));
        if (!statement)
            return false;
        int rc;
        // The first number is the key on the side of join->relationship and the second that of its
        // inverse, as in the table's columns.
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
            if (!sink.loadLink(join->relationship, sqlite3_column_int64(statement.get(), 0),
                               sqlite3_column_int64(statement.get(), 1), error))
                return false;
        if (rc != SQLITE_DONE)
            return sqliteFailed(rc, QStringLiteral("load"), error);
    }
    return true;
}

// Switches the connection to its working settings and marks the store accepted. If a setting
// fails, the store stays unaccepted and closes without a checkpoint.
bool SQLiteStore::accept(StoreError *error)
{
    // Accepted: from now on the connection behaves normally, and every save is durable at commit.
    Statement mode(prepare(QStringLiteral("PRAGMA journal_mode"), error));
    if (!mode || sqlite3_step(mode.get()) != SQLITE_ROW)
        return sqliteFailed(sqlite3_errcode(db_), QStringLiteral("journal"), error);
    const bool wal = Statement::column(mode.get(), 0).text().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    // Reset before the guard ends, because an open read on this connection would stand in the way
    // of changing the journal mode.
    sqlite3_reset(mode.get());
    // WAL is remembered in the file, so it is set just when missing. The synchronous setting
    // belongs to the connection and must be set each time.
    if ((!wal && !exec("PRAGMA journal_mode = WAL", error)) || !exec("PRAGMA synchronous = FULL", error))
        return false;
    accepted_ = true;
    // The pages read for the load are not read again soon: their cache is given back.
    sqlite3_db_release_memory(db_);
    return true;
}

// The properties are hashed in order, because {1, 2} and {2, 1} give statements with different
// parameter positions.
std::size_t qHash(const SQLiteStore::RowStatementKey &key, std::size_t seed) noexcept
{
    return qHashMulti(seed, int(key.kind), key.subject, key.swapped,
                      qHashRange(key.properties.begin(), key.properties.end()));
}

// Builds the SQL for one kind of row or link statement. key.subject has no type: it must be an
// entity for the row kinds and a JoinTable for the pair and link kinds, or the casts below go
// wrong.
QString SQLiteStore::rowStatementText(const RowStatementKey &key) const
{
    switch (key.kind) {
    case RowStatement::Insert:
    case RowStatement::Update: {
        const auto entity = static_cast<const EntityDescription *>(key.subject);
        const Table *table = tableOfRoot_.value(entity->root());
        const std::vector<int> &columns = table->columnOfProperty[entity];
        QString names = QStringLiteral("\"Z_PK\", \"Z_ENT\"");
        QString marks = QStringLiteral("?, ?");
        QString assignments;
        // Builds the parts of both texts at once. For one property with column rate, INSERT names
        // Z_PK, Z_ENT and rate with three marks, while UPDATE gets "rate" = ? and takes the key as
        // its second parameter.
        for (const int property : key.properties) {
            // Fails for a transient attribute or a to-many relationship, which have no column to
            // write.
            KIT_ASSERT(property >= 0 && std::size_t(property) < columns.size() && columns[property] >= 0);
            const QString column = quoted(table->columns[columns[property]]);
            names += QStringLiteral(", ") + column;
            marks += QStringLiteral(", ?");
            if (!assignments.isEmpty())
                assignments += QStringLiteral(", ");
            assignments += column + QStringLiteral(" = ?");
        }
        // INSERT takes the key first and UPDATE takes it last; save() binds in these orders. An
        // UPDATE needs at least one property, which save() makes sure of.
        return key.kind == RowStatement::Insert
            ? QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted(table->name), names, marks)
            : QStringLiteral("UPDATE %1 SET %2 WHERE \"Z_PK\" = ?").arg(quoted(table->name), assignments);
    }
    case RowStatement::DeleteRow: {
        const auto entity = static_cast<const EntityDescription *>(key.subject);
        return QStringLiteral("DELETE FROM %1 WHERE \"Z_PK\" = ?")
            .arg(quoted(tableOfRoot_.value(entity->root())->name));
    }
    // Removes the pairs in which a deleted row takes part on one side; swapped picks the column
    // that holds its key.
    case RowStatement::DeletePairs: {
        const auto join = static_cast<const JoinTable *>(key.subject);
        return QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
            .arg(quoted(join->name),
                 key.swapped ? QStringLiteral("\"Z_DESTINATION\"") : QStringLiteral("\"Z_SOURCE\""));
    }
    // BETWEEN includes both ends, so a run from 3 to 5 removes three keys.
    case RowStatement::DeleteRowRange: {
        const auto entity = static_cast<const EntityDescription *>(key.subject);
        return QStringLiteral("DELETE FROM %1 WHERE \"Z_PK\" BETWEEN ? AND ?")
            .arg(quoted(tableOfRoot_.value(entity->root())->name));
    }
    case RowStatement::DeletePairRange: {
        const auto join = static_cast<const JoinTable *>(key.subject);
        return QStringLiteral("DELETE FROM %1 WHERE %2 BETWEEN ? AND ?")
            .arg(quoted(join->name),
                 key.swapped ? QStringLiteral("\"Z_DESTINATION\"") : QStringLiteral("\"Z_SOURCE\""));
    }
    // Adding a pair that is already there changes nothing and is no error.
    case RowStatement::AddLink:
        return QStringLiteral("INSERT OR IGNORE INTO %1 VALUES (?, ?)")
            .arg(quoted(static_cast<const JoinTable *>(key.subject)->name));
    // Removing a pair that is not there matches no row and still succeeds.
    case RowStatement::RemoveLink:
        return QStringLiteral("DELETE FROM %1 WHERE \"Z_SOURCE\" = ? AND \"Z_DESTINATION\" = ?")
            .arg(quoted(static_cast<const JoinTable *>(key.subject)->name));
    }
    return QString();
}

// A second cache in front of prepare(): a hit avoids building the SQL text for each row. The
// pointers belong to statements_, so both caches must be emptied together.
sqlite3_stmt *SQLiteStore::rowStatement(const RowStatementKey &key, StoreError *error)
{
    if (sqlite3_stmt *cached = rowStatements_.value(key))
        return cached;
    sqlite3_stmt *statement = prepare(rowStatementText(key), error);
    if (statement)
        rowStatements_.insert(key, statement);
    return statement;
}

// Adds or removes link pairs, one statement run per link, inside the transaction of save().
bool SQLiteStore::writeLinks(const std::vector<StoreLinkChange> &links, bool add, StoreError *error)
{
    RowStatementKey key{add ? RowStatement::AddLink : RowStatement::RemoveLink, nullptr, false, {}};
    for (const StoreLinkChange &link : links) {
        // Set anew for each link, since neighbouring links may lie on different sides.
        bool swapped = false;
        const JoinTable *join = joinTableFor(link.relationship, &swapped);
        KIT_ASSERT_MSG(join, "a link change names a relationship that is not many-to-many");
        key.subject = join;
        // Made inside the loop, so the guard resets the cached statement before the next link uses
        // it.
        Statement statement(rowStatement(key, error));
        if (!statement)
            return false;
        // The table stores its own source side first. A link from 5 to 9 that is given from the
        // swapped side is bound as 9, 5.
        statement.bind(1, StoredValue(static_cast<long long>(swapped ? link.destination : link.source)));
        statement.bind(2, StoredValue(static_cast<long long>(swapped ? link.source : link.destination)));
        const int rc = sqlite3_step(statement.get());
        if (rc != SQLITE_DONE)
            return sqliteFailed(rc, QStringLiteral("save"), error);
    }
    return true;
}

// Writes all changes in one transaction: either everything is committed or the file stays as it
// was. maxKeys_ follows after the commit.
bool SQLiteStore::save(const StoreChanges &changes, StoreError *error)
{
    KIT_ASSERT_MSG(accepted_, "save() needs a loaded store");
    if (changes.isEmpty())
        return true;
    // Takes the write lock at the start, so waiting for another writer happens here and not
    // halfway through the changes.
    if (!exec("BEGIN IMMEDIATE", error))
        return false;
    // These statements return no rows, so one step runs them to the end and DONE is the one good
    // answer.
    auto step = [&](Statement &statement) {
        const int rc = sqlite3_step(statement.get());
        return rc == SQLITE_DONE || sqliteFailed(rc, QStringLiteral("save"), error);
    };
    // Does the work between BEGIN and COMMIT. It returns false at the first failure, with the
    // error set, and leaves the rollback to the single place below.
    auto run = [&]() -> bool {
        RowStatementKey rowKey{RowStatement::DeleteRow, nullptr, false, {}};
        // Deleted rows go in runs of consecutive keys of one table, a statement a run (a whole
        // portfolio's transactions, deleted together, are a few runs), and so do the pairs of
        // many-to-many relationships they take part in: the keys of each side of a join table.
        std::vector<std::pair<const EntityDescription *, std::vector<std::int64_t>>> rows; // by root
        // One side of one join table with the deleted keys to remove from it. A relationship
        // between rows of the same table can give two such entries, one per side.
        struct PairKeys
        {
            const JoinTable *join;
            bool swapped;
            std::vector<std::int64_t> keys;
        };
        std::vector<PairKeys> pairs;
        // Remembers for each entity which entries of pairs concern it, so its relationships are
        // examined once and not for each deleted row. They are kept as indexes, because pairs may
        // move its elements as it grows.
        std::vector<std::pair<const EntityDescription *, std::vector<std::size_t>>> pairsOfEntity;
        for (const auto &deleted : changes.deleted) {
            const EntityDescription *entity = deleted.first;
            const std::int64_t key = deleted.second;
            const EntityDescription *root = entity->root();
            // Grouped by root, so deleted rows of different entities in one table can join into
            // the same runs.
            auto table = std::find_if(rows.begin(), rows.end(), [&](const auto &e) { return e.first == root; });
            if (table == rows.end())
                table = rows.insert(rows.end(), {root, {}});
            table->second.push_back(key);
            auto found = std::find_if(pairsOfEntity.begin(), pairsOfEntity.end(),
                                      [&](const auto &e) { return e.first == entity; });
            if (found == pairsOfEntity.end()) {
                std::vector<std::size_t> sides;
                for (const RelationshipDescription *relationship : entity->relationships()) {
                    bool swapped = false;
                    const JoinTable *join = joinTableFor(relationship, &swapped);
                    if (!join)
                        continue;
                    // Entities that inherit the same relationship share an entry, which puts their
                    // keys into common runs.
                    auto side = std::find_if(pairs.begin(), pairs.end(),
                                             [&](const PairKeys &p) { return p.join == join && p.swapped == swapped; });
                    if (side == pairs.end())
                        side = pairs.insert(pairs.end(), PairKeys{join, swapped, {}});
                    sides.push_back(std::size_t(side - pairs.begin()));
                }
                found = pairsOfEntity.insert(pairsOfEntity.end(), {entity, std::move(sides)});
            }
            for (std::size_t side : found->second)
                pairs[side].keys.push_back(key);
        }
        // Deletes keys in runs: 7, 3, 4, 5, 4 becomes 3, 4, 5, 7, then one range statement for 3
        // to 5 and a single one for 7. It sorts the caller's vector in place.
        const auto deleteRuns = [&](RowStatement one, RowStatement range, const void *subject, bool swapped,
                                    std::vector<std::int64_t> &keys) {
            std::sort(keys.begin(), keys.end());
            // A repeated key would cut a run in two, since 4 followed by 4 is not consecutive.
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            for (std::size_t i = 0; i < keys.size();) {
                std::size_t j = i;
                while (j + 1 < keys.size() && keys[j + 1] == keys[j] + 1)
                    ++j;
                rowKey = {i == j ? one : range, subject, swapped, {}};
                Statement statement(rowStatement(rowKey, error));
                if (!statement)
                    return false;
                statement.bind(1, StoredValue(static_cast<long long>(keys[i])));
                // The statement for a single key has one parameter; the second exists just in the
                // range form.
                if (i != j)
                    statement.bind(2, StoredValue(static_cast<long long>(keys[j])));
                if (!step(statement))
                    return false;
                i = j + 1;
            }
            return true;
        };
        for (auto &[root, keys] : rows)
            if (!deleteRuns(RowStatement::DeleteRow, RowStatement::DeleteRowRange, root, false, keys))
                return false;
        for (PairKeys &side : pairs)
            if (!deleteRuns(RowStatement::DeletePairs, RowStatement::DeletePairRange, side.join, side.swapped,
                            side.keys))
                return false;
        // The statement that writes these columns of the row's entity, made once per connection.
        const auto rowWriter = [&](RowStatement kind, const StoreRowChange &row) {
            rowKey.kind = kind;
            rowKey.subject = row.entity;
            rowKey.swapped = false;
            rowKey.properties.clear();
            // The properties go into the key in the order of row.values, and the loops below bind
            // the values in that same order.
            for (const auto &[property, value] : row.values)
                rowKey.properties.push_back(property);
            return rowStatement(rowKey, error);
        };
        // Columns that row.values does not name are left out of the statement and become NULL.
        for (const StoreRowChange &row : changes.inserted) {
            Statement statement(rowWriter(RowStatement::Insert, row));
            if (!statement)
                return false;
            statement.bind(1, StoredValue(static_cast<long long>(row.primaryKey)));
            statement.bind(2, StoredValue(row.entity->index()));
            // Parameters 1 and 2 are the key and the entity code.
            int index = 3;
            for (const auto &[property, value] : row.values)
                statement.bind(index++, value);
            if (!step(statement))
                return false;
        }
        for (const StoreRowChange &row : changes.updated) {
            // No values would leave the SET list empty, which is not valid SQL.
            if (row.values.empty())
                continue;
            Statement statement(rowWriter(RowStatement::Update, row));
            if (!statement)
                return false;
            int index = 1;
            for (const auto &[property, value] : row.values)
                statement.bind(index++, value);
            // index now stands one past the last value: with two values the key is parameter 3,
            // matching the WHERE at the end of the text.
            statement.bind(index, StoredValue(static_cast<long long>(row.primaryKey)));
            if (!step(statement))
                return false;
            // SQLite counts matched rows even if their values stay the same, so 0 means that the
            // row is not in the table. The rollback below then undoes the rest of the save.
            if (sqlite3_changes(db_) != 1)
                return setStoreError(error, Code::Damaged,
                                     QStringLiteral("The store %1 is damaged: the row %2 of %3 is missing.")
                                         .arg(storeLabel(path_))
                                         .arg(row.primaryKey)
                                         .arg(tableOfRoot_.value(row.entity->root())->name));
        }
        // Removals come first, so a pair named in both lists is present at the end.
        if (!writeLinks(changes.linksRemoved, false, error) || !writeLinks(changes.linksAdded, true, error))
            return false;
        for (const auto &[root, key] : changes.maximumPrimaryKeys) {
            // The stored maximum just rises. maxKeys_ still holds the values from before this
            // save, as it is changed after the commit.
            if (key <= maxKeys_.value(root, 0))
                continue;
            Statement statement(
                prepare(QStringLiteral("INSERT OR REPLACE INTO \"Z_PRIMARYKEY\" VALUES (?, ?)"), error));
            if (!statement)
                return false;
            statement.bind(1, StoredValue(root->name()));
            statement.bind(2, StoredValue(static_cast<long long>(key)));
            if (!step(statement))
                return false;
        }
        return true;
    };
    if (!run() || !exec("COMMIT", error)) {
        // Called directly and not through exec(), so the error already recorded is not
        // overwritten. SQLite may have rolled back by itself, for instance on a full disk; this
        // call then fails without effect.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    // Done after the commit, so a failed save leaves the keys in memory in step with the file and
    // a later save writes them again.
    for (const auto &[root, key] : changes.maximumPrimaryKeys)
        if (key > maxKeys_.value(root, 0))
            maxKeys_.insert(root, key);
    return true;
}

} // namespace kit
