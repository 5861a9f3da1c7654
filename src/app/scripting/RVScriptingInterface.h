#pragma once

// RVScriptingInterface — what scripts may do with the database document, whatever carries the calls
// (the session-bus service, RVScriptingService, is the one carrier): list the objects of a container,
// read and write their scriptable properties, make and delete objects, update quotes, reveal an
// instrument, ask an instrument for its price at a date, and add instruments to or remove them from a
// watch list.
//
// IDs, as scripts see them:
//  - a database object: its stringID (the object URI "x-coredata://STORE-UUID/Entity/pN");
//  - a transaction: its portfolio's ID, "#transaction/" and the transaction's number ("id");
//  - a position: its portfolio's ID, "#position/" and its index among the portfolio's positions;
//  - a quote feed: its identifier.
// Values: text, integers and booleans as they are; decimals as their exact text; dates as ISO 8601
// text (UTC); references as IDs; lists of references as lists of IDs; nothing as "".
//
// Only the scriptable classes and keys of the tables in the source can be made, read or written, and
// every value is checked against the key's type (decimal text, ISO dates, IDs of the right entity).
// Failures answer false (or nothing) with an error of code WrongArguments and a message for the
// script; nothing is changed then.
//
// Every change (set, make, delete, add, remove) is saved to the file before the call answers; when
// the save fails the change is kept in the open document, to be saved with the next one, and the call
// answers an error of its own code, SaveFailed, saying so (a make names the object it made), so
// that a script does not make it a second time.
//
// Main thread only.

#include "foundation/RVError.h"
#include "foundation/RVErrorCodes.h"

#include "kit/Value.h"

#include <QString>
#include <QStringList>

#include <optional>

class RVDocument;

namespace kit {
class ManagedObject;
class Object;
} // namespace kit

class RVScriptingInterface
{
public:
    // The error numbers scripts get: wrong arguments (nothing changed), and a change that is kept but
    // not saved yet.
    static constexpr int WrongArguments = RVWrongArgumentsError;
    static constexpr int SaveFailed = RVScriptSaveFailedError;
    static QString errorDomain();

    explicit RVScriptingInterface(RVDocument *document);

    RVDocument *document() const { return document_; }

    // The short name of a key that the scripting dictionary names otherwise
    // ("transactionsForApplescript" is "transactions"); any other key as it is. Both names answer.
    static QString keyForDictionaryName(const QString &key);
    // The classes a script can make ("RVStock", ...), and every key it can write or name by the
    // dictionary's name: what the help documents.
    static QStringList scriptableClassNames();
    static QStringList scriptableKeys();

    // The IDs of the objects under `key` of a container ("" is the document).
    std::optional<QStringList> objects(const QString &containerID, const QString &key, RVError *error) const;
    // The value of a scriptable key, in the scripting form above.
    std::optional<kit::Value> get(const QString &id, const QString &key, RVError *error) const;
    // Writes a scriptable key; the value in the scripting form (text for decimals, dates and IDs).
    bool set(const QString &id, const QString &key, const kit::Value &value, RVError *error);
    // A new object of a scriptable class ("Stock", also "RVStock") with the properties set; one undo
    // action "Scripted Item Creation" (redo makes it again). Answers its ID.
    std::optional<QString> make(const QString &className, const kit::Dictionary &properties, RVError *error);
    // Deletes each object in turn; the answer holds a message for each one that was refused (an
    // unknown ID, an instrument with transactions, ...). The others are deleted all the same.
    // `error` is set only when the deletions could not be saved.
    QStringList deleteObjects(const QStringList &ids, RVError *error = nullptr);
    void updateQuotes();
    bool reveal(const QString &instrumentID, RVError *error);
    // The instrument's price at the date (the current price from the current quote's day on): its
    // exact text, "" when there is none.
    std::optional<QString> price(const QString &instrumentID, const QString &isoDate, RVError *error) const;
    bool add(const QStringList &instrumentIDs, const QString &watchListID, RVError *error);
    bool remove(const QStringList &instrumentIDs, const QString &watchListID, RVError *error);

    // ---- IDs ----
    QString idOfObject(const kit::Object *object) const;
    // The object of an ID, or null: a database object of this document's store, a transaction, a
    // position or a quote feed.
    kit::Ref<kit::Object> objectWithID(const QString &id) const;

private:
    // Writes the document's changes; when that fails, tells the document's save-failure handler and
    // answers false with the message ("%1": the save's own message) for the script.
    bool saveChanges(RVError *error, const QString &message = QString());
    kit::Value scriptingValue(const kit::Value &value) const;
    bool convertValue(const kit::ManagedObject *object, const QString &key, const kit::Value &value,
                      kit::Value *converted, RVError *error) const;
    bool setConvertedValue(kit::ManagedObject *object, const QString &key, const kit::Value &value, RVError *error);

    RVDocument *document_;
};
