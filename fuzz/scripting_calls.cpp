// links: rv_app
// The scripting interface's calls with arbitrary arguments, on a real database document: the
// service's handlers are called as the bus would call them (Objects, Get, GetEach, Set, Make,
// Delete, Price, Add, Remove), without a bus. Every run starts from the same small document (a
// portfolio with a trade, two instruments, a watch list, an income category).
//
// The input is one call a line, its arguments separated by tabs; the first character names the call:
//   O container key   G id key   E ids key   S id key value   M class (key value)...
//   D ids   P id date   A ids watchList   R ids watchList
// "@N" stands for the N-th ID known so far (the document's objects, then what Objects and Make
// answered) and "@N<text>" for that ID followed by the text ("@0#transaction/1"); lists are
// separated by commas. A value starts with its D-Bus type: "s" text, "x" 64-bit integer, "d"
// double, "b" boolean, "a" list of texts, "v" a text inside one more variant; anything else is text.
//
// Nothing may crash or hang; a Set that is refused changes nothing (Get answers as before).

#include "app/scripting/RVScriptingService.h"

#include "FuzzDocumentCopies.h"

#include "foundation/RVLog.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QStandardPaths>

#include <cstdint>
#include <cstdlib>

namespace {

void makeTemplate()
{
    fuzzdoc::makeTemplate([](kit::ManagedObjectContext *context) {
        kit::Ref<RVPortfolio> portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context);
        kit::Ref<kit::ManagedObject> acme = context->insertNewObject(u"Stock");
        acme->setValue(u"symbol", kit::Value("ACME"));
        acme->setValue(u"name", kit::Value("Acme Inc."));
        acme->setValue(u"currency", kit::Value("USD"));
        kit::Ref<kit::ManagedObject> bond = context->insertNewObject(u"Bond");
        bond->setValue(u"symbol", kit::Value("T 4 30"));
        bond->setValue(u"name", kit::Value("Treasury 4% 2030"));
        bond->setValue(u"currency", kit::Value("USD"));
        kit::Ref<kit::ManagedObject> category = context->insertNewObject(u"IncomeCategory");
        category->setValue(u"name", kit::Value("Dividends"));
        RVOpeningTransaction::openingTransactionWithPortfolio(
            portfolio.get(), dynamic_cast<RVManagedObject *>(acme.get()), kit::Decimal(10),
            kit::Decimal(QStringLiteral("12.5")), std::nullopt, kit::Decimal(1),
            kit::Date::fromTimeIntervalSinceReferenceDate(7e8), false, nullptr, QString());
        kit::Ref<kit::ManagedObject> list = context->insertNewObject(u"WatchList");
        list->setValue(u"name", kit::Value("Tech"));
        list->setValue(u"instruments", kit::Value(kit::Array{kit::Value(acme)}));
    });
}

// The value a script means by a D-Bus argument, as near as this target can tell.
kit::Value valueOf(const QVariant &variant)
{
    switch (variant.metaType().id()) {
    case QMetaType::Bool:
        return kit::Value(variant.toBool());
    case QMetaType::LongLong:
        return kit::Value(static_cast<std::int64_t>(variant.toLongLong()));
    case QMetaType::Double:
        return kit::Value(variant.toDouble());
    case QMetaType::QStringList: {
        kit::Array items;
        for (const QString &item : variant.toStringList())
            items.emplace_back(item);
        return kit::Value(std::move(items));
    }
    default:
        if (variant.metaType() == QMetaType::fromType<QDBusVariant>())
            return valueOf(variant.value<QDBusVariant>().variant());
        return kit::Value(variant.toString());
    }
}

class Calls
{
public:
    explicit Calls(RVScriptingService &service) : service_(service)
    {
        for (const char *key : {"portfolios", "instruments", "watchLists", "incomeCategories", "sectors"})
            remember(service_.Objects(QString(), QString::fromLatin1(key)));
        if (!ids_.isEmpty())
            remember(service_.Objects(ids_.front(), QStringLiteral("transactions")));
    }

    void run(const QString &line)
    {
        if (line.isEmpty())
            return;
        const QStringList fields = line.mid(1).split(u'\t');
        const auto at = [&](int i) { return i < fields.size() ? fields[i] : QString(); };
        switch (line.front().unicode()) {
        case 'O':
            remember(service_.Objects(text(at(0)), at(1)));
            break;
        case 'G':
            (void)service_.Get(text(at(0)), at(1));
            break;
        case 'E':
            (void)service_.GetEach(list(at(0)), at(1));
            break;
        case 'S': {
            const QString id = text(at(0));
            const QString before = service_.Get(id, at(1)).variant().toString();
            const QDBusVariant value(variant(at(2)));
            RVError error;
            RVScriptingInterface probe(document_());
            const bool accepted = probe.set(id, at(1), valueOf(value.variant()), &error);
            if (!accepted && service_.Get(id, at(1)).variant().toString() != before)
                std::abort(); // a refused change changed something
            service_.Set(id, at(1), value);
            break;
        }
        case 'M': {
            QVariantMap properties;
            for (int i = 1; i + 1 < fields.size(); i += 2)
                properties.insert(fields[i], QVariant::fromValue(QDBusVariant(variant(fields[i + 1]))));
            const QString id = service_.Make(at(0), properties);
            if (!id.isEmpty())
                ids_.push_back(id);
            break;
        }
        case 'D':
            (void)service_.Delete(list(at(0)));
            break;
        case 'P':
            (void)service_.Price(text(at(0)), at(1));
            break;
        case 'A':
            service_.Add(list(at(0)), text(at(1)));
            break;
        case 'R':
            service_.Remove(list(at(0)), text(at(1)));
            break;
        default:
            break;
        }
    }

    std::function<RVDocument *()> document_;

private:
    void remember(const QStringList &ids)
    {
        for (const QString &id : ids)
            if (ids_.size() < 256)
                ids_.push_back(id);
    }
    QString text(const QString &field) const
    {
        if (!field.startsWith(u'@') || ids_.isEmpty())
            return field;
        qsizetype end = 1;
        while (end < field.size() && end < 4 && field[end].isDigit())
            ++end;
        if (end == 1)
            return field;
        return ids_[field.mid(1, end - 1).toInt() % ids_.size()] + field.mid(end);
    }
    QStringList list(const QString &field) const
    {
        QStringList items;
        for (const QString &item : field.split(u',', Qt::SkipEmptyParts))
            items.push_back(text(item));
        return items;
    }
    QVariant variant(const QString &field) const
    {
        const QString rest = text(field.mid(1));
        switch (field.isEmpty() ? 0 : field.front().unicode()) {
        case 's':
            return rest;
        case 'x':
            return qlonglong(rest.toLongLong());
        case 'd':
            return rest.toDouble();
        case 'b':
            return rest == QLatin1String("true") || rest == QLatin1String("1");
        case 'a':
            return list(field.mid(1));
        case 'v':
            return QVariant::fromValue(QDBusVariant(rest));
        default:
            return text(field);
        }
    }

    RVScriptingService &service_;
    QStringList ids_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on every window are no findings.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static int count = 1;
    static char name[] = "fuzz_scripting_calls";
    static char *args[] = {name, nullptr};
    // Kept to the end of the run: Qt's own globals go first at exit.
    static auto *app = new QApplication(count, args);
    (void)app;
    QStandardPaths::setTestModeEnabled(true);
    RVLogSetHandler([](const QString &) {});
    // No progress window, no alert: the documents' services are the defaults, which do nothing.
    RVDocument::setServices(nullptr);
    makeTemplate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    {
        kit::Ref<RVDocument> document = fuzzdoc::openCopy();
        RVScriptingService service([&document] { return document.get(); }, QDBusConnection(QStringLiteral("none")));
        Calls calls(service);
        calls.document_ = [&document] { return document.get(); };
        const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
        int n = 0;
        for (const QString &line : input.split(u'\n')) {
            if (++n > 64)
                break;
            calls.run(line);
        }
        document->managedObjectContext()->processPendingChanges();
        (void)document->saveDocument(nullptr);
    }
    return 0;
}
