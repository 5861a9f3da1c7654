// links: rv_model
// Opening arbitrary bytes as a Ruvello database through the document itself: the metadata is read,
// the version decided, an earlier version migrated beside a backup and the store attached. The file
// must be refused with a message or opened; an opened document lists its objects through its array
// controllers, reads every value of every object and saves. A refused file is never changed, and a
// refused migration leaves no backup behind.
//
// An earlier model version (a few entities with fewer keys, as an older release wrote them) and its
// mapping are registered, so that migration is reached. The seeds are stores of both versions, made
// by this target itself: `RV_FUZZ_MAKE_SEEDS=<folder> fuzz_document_open` writes them there.

#include "model/RVDocument.h"
#include "model/RVModelVersions.h"
#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactions.h"

#include "foundation/RVLog.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"
#include "kit/MigrationManager.h"
#include "kit/UndoManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const kit::ManagedObjectModel &earlierModel()
{
    static const auto model = [] {
        auto m = std::make_unique<kit::ManagedObjectModel>(0, QStringLiteral("0-fuzz"));
        m->entity("Portfolio")
            .attribute("name", kit::AttributeType::String)
            .attribute("currency", kit::AttributeType::String);
        m->entity("Stock")
            .attribute("symbol", kit::AttributeType::String)
            .attribute("name", kit::AttributeType::String)
            .toMany("watchLists", "WatchList", "instruments");
        m->entity("WatchList")
            .attribute("name", kit::AttributeType::String)
            .toMany("instruments", "Stock", "watchLists");
        if (!m->finish())
            std::abort();
        return m;
    }();
    return *model;
}

void registerEarlierVersion()
{
    static kit::MappingModel mapping(earlierModel().versionIdentifier(), RVStoreModel::current().versionIdentifier());
    for (const char *entity : {"Portfolio", "Stock", "WatchList"})
        mapping.addEntityMapping(*earlierModel().entityNamed(QString::fromLatin1(entity)),
                                 *RVStoreModel::current().entityNamed(QString::fromLatin1(entity)));
    RVModelVersions::registerModel(&earlierModel());
    RVModelVersions::registerMappingModel(&mapping);
}

void makeSeeds(const QString &folder)
{
    QDir().mkpath(folder);
    {
        const QString path = folder + QStringLiteral("/earlier.rvdb");
        QFile::remove(path);
        auto context = kit::make<kit::ManagedObjectContext>(earlierModel());
        kit::StoreError error;
        if (!context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            std::abort();
        kit::Ref<kit::ManagedObject> portfolio = context->insertNewObject(u"Portfolio");
        portfolio->setValue(u"name", kit::Value("Retirement"));
        portfolio->setValue(u"currency", kit::Value("EUR"));
        kit::Ref<kit::ManagedObject> stock = context->insertNewObject(u"Stock");
        stock->setValue(u"symbol", kit::Value("ACME"));
        stock->setValue(u"name", kit::Value("Acme"));
        kit::Ref<kit::ManagedObject> list = context->insertNewObject(u"WatchList");
        list->setValue(u"name", kit::Value("Tech"));
        list->setValue(u"instruments", kit::Value(kit::Array{kit::Value(stock)}));
        if (!context->save(&error))
            std::abort();
        context->close();
    }
    {
        const QString path = folder + QStringLiteral("/current.rvdb");
        QFile::remove(path);
        auto document = kit::make<RVDocument>();
        document->setMainDocument(false);
        RVError error;
        if (!document->openAtPath(path, &error))
            std::abort();
        kit::ManagedObjectContext *context = document->managedObjectContext();
        kit::Ref<RVPortfolio> portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context);
        kit::Ref<kit::ManagedObject> stock = context->insertNewObject(u"Stock");
        stock->setValue(u"symbol", kit::Value("ACME"));
        stock->setValue(u"name", kit::Value("Acme"));
        stock->setValue(u"currency", kit::Value("USD"));
        RVOpeningTransaction::openingTransactionWithPortfolio(
            portfolio.get(), dynamic_cast<RVManagedObject *>(stock.get()), kit::Decimal(10),
            kit::Decimal(QStringLiteral("12.5")), std::nullopt, kit::Decimal(1),
            kit::Date::fromTimeIntervalSinceReferenceDate(7e8), false, nullptr, QString());
        kit::Ref<kit::ManagedObject> list = context->insertNewObject(u"WatchList");
        list->setValue(u"name", kit::Value("Tech"));
        list->setValue(u"instruments", kit::Value(kit::Array{kit::Value(stock)}));
        if (!document->saveDocument(&error))
            std::abort();
    }
    for (const char *name : {"/earlier.rvdb", "/current.rvdb"})
        for (const char *suffix : {"-wal", "-shm"})
            QFile::remove(folder + QLatin1String(name) + QLatin1String(suffix));
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void removeStore(const QString &path)
{
    for (const QString &p : {path, path + QStringLiteral(".orig"), path + QStringLiteral(".orig_1")})
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(p + QLatin1String(suffix));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static int count = 1;
    static char name[] = "fuzz_document_open";
    static char *args[] = {name, nullptr};
    // Kept to the end of the run: Qt's own globals go first at exit.
    static auto *app = new QCoreApplication(count, args);
    (void)app;
    (void)argc;
    (void)argv;
    QStandardPaths::setTestModeEnabled(true);
    RVLogSetHandler([](const QString &) {});
    // No progress window, no alert: the documents' services are the defaults, which do nothing.
    RVDocument::setServices(nullptr);
    registerEarlierVersion();
    if (const QByteArray folder = qgetenv("RV_FUZZ_MAKE_SEEDS"); !folder.isEmpty()) {
        makeSeeds(QString::fromLocal8Bit(folder));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.rvdb"));
    removeStore(path);
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
    {
        auto document = kit::make<RVDocument>();
        document->setMainDocument(false);
        RVError error;
        if (document->openAtPath(path, &error)) {
            kit::ManagedObjectContext *context = document->managedObjectContext();
            if (!context)
                std::abort();
            if (kit::UndoManager *undo = context->undoManager())
                undo->setGroupsByEvent(false);
            for (const kit::Array &objects : {document->portfolios(), document->instruments(), document->watchLists(),
                                              document->incomeCategories(), document->sectors()})
                (void)objects.size();
            for (const kit::EntityDescription *entity : RVDocument::managedObjectModel().entities())
                for (kit::ManagedObject *object : context->objectsOfEntity(entity, false))
                    for (const kit::PropertyDescription *property : entity->properties())
                        (void)object->value(property).description();
            (void)document->saveDocument(nullptr);
        } else {
            if (error.localizedDescription().isEmpty())
                std::abort(); // a refusal always says why
            if (contentsOf(path) != bytes)
                std::abort(); // a refused file is left as it was
            if (QFile::exists(path + QStringLiteral(".orig")) && !QFile::exists(path))
                std::abort();
        }
    }
    removeStore(path);
    return 0;
}
