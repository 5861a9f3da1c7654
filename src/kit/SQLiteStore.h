#pragma once

// kit::SQLiteStore — one store file: an SQLite database in WAL mode with synchronous=FULL, holding the
// objects of one model version. Every entity tree has one table (a row per object: its key, its entity
// and a column per stored attribute and to-one relationship of the tree's entities); every many-to-many
// relationship has one table of key pairs. A metadata table holds the store's UUID and the model
// version; a key table holds the largest key ever given out per tree, so keys are never reused.
//
// The whole graph is read at once (load); each save writes the given changes in one transaction, so a
// crash leaves either the old or the new state. A file that is not a store, or that is damaged, is
// refused with an error and left as it was. Values are always bound as parameters; the only names
// built into SQL are the model's entity and property names, which the model restricts to letters and
// digits.

#include "ManagedObjectModel.h"
#include "StoreError.h"
#include "StoredValue.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace kit {

struct StoreMetadata
{
    QString storeUUID; // upper-case UUID without braces
    int modelVersion = 0;
    QString modelVersionIdentifier;
};

// One row to insert, or the changed columns of one row to update, by property index.
struct StoreRowChange
{
    const EntityDescription *entity = nullptr;
    std::int64_t primaryKey = 0;
    std::vector<std::pair<int, StoredValue>> values;
};

// One member pair of a many-to-many relationship, named from either side.
struct StoreLinkChange
{
    const RelationshipDescription *relationship = nullptr;
    std::int64_t source = 0;
    std::int64_t destination = 0;
};

struct StoreChanges
{
    std::vector<StoreRowChange> inserted;
    std::vector<StoreRowChange> updated;
    std::vector<std::pair<const EntityDescription *, std::int64_t>> deleted;
    std::vector<StoreLinkChange> linksRemoved;
    std::vector<StoreLinkChange> linksAdded;
    // The largest key given out so far, per root entity.
    std::vector<std::pair<const EntityDescription *, std::int64_t>> maximumPrimaryKeys;

    bool isEmpty() const
    {
        return inserted.empty() && updated.empty() && deleted.empty() && linksRemoved.empty() && linksAdded.empty() &&
            maximumPrimaryKeys.empty();
    }
};

class SQLiteStore
{
public:
    // One row during load(), read by property index: attributes in stored form, to-one relationships as
    // the destination's key (null when empty); transient attributes and to-many relationships are null.
    // Valid only during the loadObject call that receives it.
    class Row
    {
    public:
        // One value of the row, read in place: its kind is asked once, and its contents are read
        // without converting them to another kind. Valid as long as the row.
        class Field
        {
        public:
            StoredValue::Kind kind() const { return kind_; }
            std::int64_t integer() const;
            double real() const;
            // The text's (or the bytes') UTF-8 bytes, without a copy.
            std::string_view utf8() const;
            QByteArray blob() const;

        private:
            friend class Row;
            sqlite3_value *value_ = nullptr;
            StoredValue::Kind kind_ = StoredValue::Kind::Null;
        };

        Field field(int property) const;
        StoredValue::Kind kind(int property) const;
        StoredValue value(int property) const;
        std::int64_t integer(int property) const;
        double real(int property) const;
        // The text's UTF-8 bytes, without a copy.
        std::string_view utf8(int property) const;

    private:
        friend class SQLiteStore;
        Row(sqlite3_stmt *statement, const std::vector<int> &columns) : statement_(statement), columns_(columns) { }
        int column(int property) const;
        sqlite3_stmt *statement_;
        const std::vector<int> &columns_;
    };

    // Receives the graph during load().
    class LoadSink
    {
    public:
        virtual ~LoadSink() = default;
        // One object. Answer false (and fill the error) to stop the load.
        virtual bool loadObject(const EntityDescription *entity, std::int64_t primaryKey, const Row &row,
                                StoreError *error) = 0;
        // After the last object of the tree of the root entity was handed over. Trees are read so
        // that the destinations of to-one relationships (with to-many inverses) come before the
        // objects that name them, as far as the relationships allow.
        virtual void didLoadTree(const EntityDescription *root) { (void)root; }
        // One member pair of a many-to-many relationship, after all objects.
        virtual bool loadLink(const RelationshipDescription *relationship, std::int64_t source,
                              std::int64_t destination, StoreError *error) = 0;
        // After everything was handed over, before the file is accepted: the last chance to refuse it.
        virtual bool finishLoad(StoreError *) { return true; }
    };

    ~SQLiteStore();
    SQLiteStore(const SQLiteStore &) = delete;
    SQLiteStore &operator=(const SQLiteStore &) = delete;

    // Reads the metadata of the store at the path without loading its objects.
    static bool readMetadata(const QString &path, StoreMetadata *metadata, StoreError *error);

    // Makes a new, empty store for the model at the path (built in a temporary file, then moved into
    // place); fails when a file exists there.
    static std::unique_ptr<SQLiteStore> create(const QString &path, const ManagedObjectModel &model, StoreError *error);
    // When the check that a store is intact runs (SQLite's quick check reads every page of the file).
    enum class IntegrityCheck : std::uint8_t {
        // Before open() answers: a damaged store is refused by open() itself.
        BeforeOpening,
        // On a read-only connection of its own, on a thread of its own, while load() reads the rows:
        // the open costs the longer of the two instead of their sum. load() waits for it before it
        // hands the graph over (before the sink's finishLoad) and refuses a damaged store with the
        // very error the check before opening gives, whatever else went wrong meanwhile; so does any
        // failure of open() after the check started. A check that cannot run there (the second
        // connection does not open, no thread) runs on the store's own connection instead.
        BesideLoad,
    };
    // Opens an existing store written with this model version, after checking that it is intact
    // (or while the load reads it: see IntegrityCheck).
    static std::unique_ptr<SQLiteStore> open(const QString &path, const ManagedObjectModel &model, StoreError *error,
                                             IntegrityCheck check = IntegrityCheck::BeforeOpening);
    // For tests: the check beside the load finds that it cannot run, as when its connection does not
    // open, and falls back to the store's own connection.
    static void setCheckBesideLoadFailsForTesting(bool fails);

    const QString &path() const { return path_; }
    const ManagedObjectModel &model() const { return model_; }
    const StoreMetadata &metadata() const { return metadata_; }
    // The largest key given out so far in the tree of the root entity (0 when none).
    std::int64_t maximumPrimaryKey(const EntityDescription *root) const { return maxKeys_.value(root, 0); }

    bool load(LoadSink &sink, StoreError *error);
    // Writes the changes in one transaction; on failure nothing of them is written.
    bool save(const StoreChanges &changes, StoreError *error);

    // The application id in the header of every store file.
    static constexpr std::uint32_t kApplicationID = 0x4B53544F; // "KSTO"
    static constexpr int kFormatVersion = 1;

private:
    struct Table;
    struct JoinTable;
    class Statement;

    SQLiteStore(const QString &path, const ManagedObjectModel &model);
    bool openConnection(StoreError *error);
    bool checkAndReadMetadata(StoreError *error);
    bool checkSchema(StoreError *error);
    // The rows and links of load(), handed to the sink as they come.
    bool readRows(LoadSink &sink, StoreError *error);
    // After the sink took the graph: the connection is made ready to save.
    bool accept(StoreError *error);
    // The quick check on the store's own connection.
    bool checkIntegrity(StoreError *error);
    // Waits for the check beside the load, if one runs, and answers its outcome (running it on the
    // store's own connection when it could not run beside).
    bool finishCheckBesideLoad(StoreError *error);
    // A failure of the open or the load while the check runs beside it: the check's own error when
    // the store is damaged, as if it had run first; `failure` otherwise. Answers false.
    bool refuseAfterCheck(const StoreError &failure, StoreError *error);
    bool readPrimaryKeys(StoreError *error);
    void buildLayout();
    bool createSchema(const QString &uuid, StoreError *error);
    bool exec(const char *sql, StoreError *error);
    bool sqliteFailed(int code, const QString &what, StoreError *error) const;
    bool missingTable() const;
    sqlite3_stmt *prepare(const QString &sql, StoreError *error);
    void closeConnection(bool keepFileAsIs);
    const JoinTable *joinTableFor(const RelationshipDescription *relationship, bool *swapped) const;
    bool writeLinks(const std::vector<StoreLinkChange> &links, bool add, StoreError *error);
    // The statement that writes one kind of row change, found by what it writes (the kind, the table's
    // entity or relationship, the properties in order) rather than by its text: made once per
    // connection, since writing the text of every row's statement took longer than SQLite's writing
    // of the row.
    enum class RowStatement : std::uint8_t {
        Insert,
        Update,
        DeleteRow,
        DeletePairs,
        AddLink,
        RemoveLink,
        // A run of consecutive keys (two bound keys, the first and the last).
        DeleteRowRange,
        DeletePairRange
    };
    struct RowStatementKey
    {
        RowStatement kind;
        const void *subject;
        bool swapped;
        std::vector<int> properties;
        friend bool operator==(const RowStatementKey &, const RowStatementKey &) = default;
    };
    friend std::size_t qHash(const RowStatementKey &key, std::size_t seed) noexcept;
    sqlite3_stmt *rowStatement(const RowStatementKey &key, StoreError *error);
    QString rowStatementText(const RowStatementKey &key) const;

    QString path_;
    const ManagedObjectModel &model_;
    sqlite3 *db_ = nullptr;
    StoreMetadata metadata_;
    QHash<const EntityDescription *, std::int64_t> maxKeys_;
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<const Table *> loadOrder_;
    std::vector<std::unique_ptr<JoinTable>> joinTables_;
    QHash<const EntityDescription *, const Table *> tableOfRoot_;
    QHash<const RelationshipDescription *, const JoinTable *> joinOf_;
    QHash<QString, sqlite3_stmt *> statements_;
    // Statements of statements_, by what they write.
    QHash<RowStatementKey, sqlite3_stmt *> rowStatements_;
    struct CheckBesideLoad;
    std::unique_ptr<CheckBesideLoad> checkBesideLoad_; // while it runs or until its outcome is taken
    bool accepted_ = false; // loaded (or made) successfully: closing may write the file
    bool createdWal_ = false;
    bool createdShm_ = false;
};

} // namespace kit
