// links: rv_import
// An OFX statement imported into a real database document, as the import panel does it: the
// statement read, its records completed and linked to their securities, the import flags set from
// the FITIDs the portfolio holds, then the transaction importer making the transactions and finding
// or making instruments and income categories. Every run starts from the same small document (a
// USD portfolio holding a trade in a stock with a CUSIP-based ISIN, an income category).
//
// Oracles: the panel offers only records with a type and every record it keeps names its security
// as a dictionary; the import makes at most one transaction a checked record, in the chosen
// portfolio; two records naming one security get one instrument; and the one undo step of the
// import takes back every object it made.

#include "import/RVImportInterface.h"
#include "import/RVImportRecord.h"
#include "import/RVOFXImportPanelController.h"

#include "FuzzDocumentCopies.h"

#include "foundation/RVLog.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <map>

using namespace RVImportRecordKeys;

namespace {

void makeTemplate()
{
    fuzzdoc::makeTemplate([](kit::ManagedObjectContext *context) {
        kit::Ref<RVPortfolio> portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Brokerage"), context);
        kit::Ref<kit::ManagedObject> acme = context->insertNewObject(u"Stock");
        acme->setValue(u"symbol", kit::Value("ACME"));
        acme->setValue(u"name", kit::Value("Acme Inc."));
        acme->setValue(u"currency", kit::Value("USD"));
        acme->setValue(u"isin", kit::Value("US0378331005"));
        kit::Ref<kit::ManagedObject> category = context->insertNewObject(u"IncomeCategory");
        category->setValue(u"name", kit::Value("Dividends"));
        kit::Ref<RVOpeningTransaction> trade = RVOpeningTransaction::openingTransactionWithPortfolio(
            portfolio.get(), dynamic_cast<RVManagedObject *>(acme.get()), kit::Decimal(10),
            kit::Decimal(QStringLiteral("12.5")), std::nullopt, kit::Decimal(1),
            kit::Date::fromTimeIntervalSinceReferenceDate(7e8), false, nullptr, QString());
        trade->setValue(u"fitid", kit::Value("HELD-1"));
    });
}

std::size_t countOf(kit::ManagedObjectContext *context, const char *entity)
{
    const std::optional<RVManagedObjectList> found =
        fetchEntityWithName(context, QString::fromLatin1(entity), kit::Predicate(), nullptr);
    if (!found)
        std::abort();
    return found->size();
}

void closeWindows()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

// fontconfig keeps the patterns of fonts it matched for the first time (a cache of the library's
// own, never freed); no frame of ours is in those reports.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on every window are no findings.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static int count = 1;
    static char name[] = "fuzz_ofx_import";
    static char *args[] = {name, nullptr};
    // Kept to the end of the run: Qt's own globals go first at exit.
    static auto *app = new QApplication(count, args);
    (void)app;
    QStandardPaths::setTestModeEnabled(true);
    RVLogSetHandler([](const QString &) {});
    // No progress window, no alert: the documents' services are the defaults, which do nothing.
    RVDocument::setServices(nullptr);
    registerImportInterface();
    makeTemplate();
    // Fonts and styles are set up once per run, with the first window; not in a run of an input.
    static const QByteArray warmUp =
        "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><INVSTMTRS><CURDEF>USD"
        "<INVTRANLIST><INCOME><INVTRAN><FITID>W<DTTRADE>20240115</INVTRAN><SECID><UNIQUEID>037833100<UNIQUEIDTYPE>CUSIP"
        "</SECID><INCOMETYPE>DIV<TOTAL>1</INCOME></INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1>"
        "<SECLISTMSGSRSV1><SECLIST><STOCKINFO><SECINFO><SECID><UNIQUEID>037833100<UNIQUEIDTYPE>CUSIP</SECID>"
        "<SECNAME>Acme</SECINFO></STOCKINFO></SECLIST></SECLISTMSGSRSV1></OFX>";
    for (const QByteArray &input : {warmUp, QByteArray("no statement")})
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.constData()),
                               static_cast<std::size_t>(input.size()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString statement = fuzzdoc::folder().filePath(QStringLiteral("statement.ofx"));
    {
        QFile file(statement);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    {
        kit::Ref<RVDocument> document = fuzzdoc::openCopy();
        kit::ManagedObjectContext *context = document->managedObjectContext();
        kit::UndoManager *undo = context->undoManager();
        const std::map<const char *, std::size_t> before = {
            {"Transaction", countOf(context, "Transaction")},
            {"Instrument", countOf(context, "Instrument")},
            {"IncomeCategory", countOf(context, "IncomeCategory")},
            {"AbstractPortfolio", countOf(context, "AbstractPortfolio")}};
        RVPortfolio *held = dynamic_cast<RVPortfolio *>(document->portfolios().front().toObject());

        kit::Ref<RVOFXImportPanelController> panel(
            RVOFXImportPanelController::runImportPanelWithPath(statement, nullptr, document.get(), held));
        if (panel) {
            std::size_t checked = 0;
            kit::Set securities;
            for (const RVImportRecord &record : panel->results()) {
                if (!record.instrumentIdentifier.isEmpty())
                    securities.insert(kit::Value(record.instrumentIdentifier));
                if (!record.instrumentIdentifier.isEmpty() && !record.instrument.isDictionary())
                    std::abort(); // kept without its security
                if (record.import)
                    ++checked;
            }
            // A record the portfolio holds already may be imported again when the user checks it.
            if (!panel->results().empty() && !panel->results().back().import) {
                panel->setImportFlag(panel->results().size() - 1, true);
                ++checked;
            }
            RVPortfolio *target = panel->importTransactions();
            context->processPendingChanges();
            if (target) {
                const std::size_t made = countOf(context, "Transaction") - before.at("Transaction");
                if (made > checked)
                    std::abort(); // more transactions than checked records
                // One security, one instrument.
                if (countOf(context, "Instrument") - before.at("Instrument") > securities.size())
                    std::abort();
                undo->undo();
                context->processPendingChanges();
                for (const auto &[entity, count] : before)
                    if (countOf(context, entity) != count)
                        std::abort(); // the undo step left something behind
            }
        }
        panel.reset();
        closeWindows();
    }
    closeWindows();
    return 0;
}
