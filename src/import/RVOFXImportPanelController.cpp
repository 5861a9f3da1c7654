/*
 * Imports an OFX statement through a panel that shows its transactions and books the ticked ones
 * into a portfolio. readStatement completes the records without touching the controller.
 * statementWasRead then takes them over on the main thread, fills the list of portfolios and tells
 * the window through callbacks. The table reads results_ through displayOrder_, a list of indexes
 * into it, so the two must change together. The controller holds itself through self_ from opening
 * until the event-loop pass after closing. A window builder has to be registered before the first
 * panel is built.
 */
#include "RVOFXImportPanelController.h"

#include "RVImportInterface.h"
#include "RVImportRecord.h"
#include "RVImportRecordsModel.h"
#include "RVOFXDocument.h"
#include "RVTransactionImporter.h"

#include "gui/RVFormatterController.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"

#include "kit/Assert.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/NumberFormatter.h"
#include "kit/UndoManager.h"
#include "kit/ui/Alert.h"
#include "kit/ui/Binding.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QFileDialog>
#include <QSet>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <optional>

using namespace RVImportRecordKeys;

namespace {

QHash<QString, RVOFXImportPanelController::WindowBuilder> &windowBuilders()
{
    // A function-local static is made on first use, so a builder can be registered during start-up
    // without depending on the order in which globals are constructed.
    static QHash<QString, RVOFXImportPanelController::WindowBuilder> builders;
    return builders;
}

// Serves both as the key of the builder and as the object name of the dialog;
// registerImportInterface and panel() must use the same one.
const QString kNibName = QStringLiteral("RVOFXImportPanel");

// Ends the window's connections to its controller; the window's other connections stay (the
// accessibility cache forgets a window's interface through its destroyed signal: a window cut off
// from it would leave a stale interface for whatever is made at its address next).
void disconnectFromController(QWidget *widget)
{
    // The null receiver and slot take away everything connected to these two signals, whoever
    // connected it. A window that is no QDialog is left alone.
    if (auto *window = qobject_cast<QDialog *>(widget)) {
        QObject::disconnect(window, &QDialog::finished, nullptr, nullptr);
        QObject::disconnect(window, &QDialog::accepted, nullptr, nullptr);
    }
}

void showAlert(QWidget *window, const QString &message, const QString &informative)
{
    auto *alert = kit::Alert::alertWithMessageText(message, kit::localized(QStringLiteral("OK")), QString(), QString(),
                                                   informative, window);
    alert->setObjectName(QStringLiteral("OFXImportAlert"));
    // The empty handler means that nothing waits for the answer: the alert only informs.
    alert->beginSheetModalForWindow(window, {});
}

} // namespace

// The three stored keys announce their own changes, so setting an equal value tells observers
// nothing. canImport also depends on results_, which has no key: when a statement arrives, the
// records are put in place between the two "reading" announcements, and the Import button is
// evaluated with them there.
KIT_CLASS(RVOFXImportPanelController, RVWindowController)
{
    cls.property("newPortfolioName", &RVOFXImportPanelController::newPortfolioName,
                 &RVOFXImportPanelController::setNewPortfolioName)
        .property("selectedPortfolioIndex", &RVOFXImportPanelController::selectedPortfolioIndex,
                  &RVOFXImportPanelController::setSelectedPortfolioIndex)
        .property("reading", &RVOFXImportPanelController::isReading)
        .property("canImport", &RVOFXImportPanelController::canImport)
        .property("newPortfolioNameEnabled", &RVOFXImportPanelController::newPortfolioNameEnabled)
        .dependentKey("canImport", {"selectedPortfolioIndex", "newPortfolioName", "reading"})
        .dependentKey("newPortfolioNameEnabled", {"selectedPortfolioIndex"})
        .manualChangeNotification({"newPortfolioName", "selectedPortfolioIndex", "reading"});
}

void RVOFXImportPanelController::registerWindowBuilder(const QString &nibName, WindowBuilder builder)
{
    // A builder registered again under the same name replaces the earlier one.
    windowBuilders().insert(nibName, std::move(builder));
}

RVOFXImportPanelController::~RVOFXImportPanelController()
{
    if (QWidget *w = window()) {
        disconnectFromController(w);
        w->hide();
        w->deleteLater();
    }
}

// Asks for the file, then goes on as runImportPanelWithPath does. Gives null when the user
// cancels.
RVOFXImportPanelController *RVOFXImportPanelController::runImportPanelWithDocument(QWidget *window,
                                                                                   RVDocument *document,
                                                                                   RVPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    QFileDialog dialog(window, kit::localized(QStringLiteral("Import OFX File")));
    dialog.setObjectName(QStringLiteral("ImportOFXOpenPanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(kit::localized(QStringLiteral("OFX Files")) + QStringLiteral(" (*.ofx *.qfx *.OFX *.QFX)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return nullptr;
    return runImportPanelWithPath(dialog.selectedFiles().constFirst(), window, document, portfolio);
}

RVOFXImportPanelController *RVOFXImportPanelController::runImportPanelWithPath(const QString &path, QWidget *window,
                                                                               RVDocument *document,
                                                                               RVPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    KIT_ASSERT(document);
    kit::Ref<RVOFXImportPanelController> controller = kit::make<RVOFXImportPanelController>();
    // Must come before panel(): the builder asks the controller for its path, its reading state
    // and its status text, and the dialog takes panelParent_ as its parent.
    controller->initWithPath(path, window, document, portfolio);
    // A deliberate cycle: the local reference ends with this function, and self_ keeps the
    // controller alive while the panel is open. windowWillClose breaks it, so the pointer returned
    // here is only borrowed and callers should not keep it past the closing.
    controller->self_ = controller;
    QDialog *panel = controller->panel();
    panel->show();
    panel->raise();
    panel->activateWindow();
    return controller.get();
}

void RVOFXImportPanelController::initWithPath(const QString &path, QWidget *window, RVDocument *document,
                                              RVPortfolio *portfolio)
{
    path_ = path;
    document_ = document;
    requestedPortfolio_ = portfolio;
    panelParent_ = window;
    newPortfolioName_ = kit::localized(QStringLiteral("Imported Portfolio"));
    // Set without an announcement, as no window is bound yet; the builder finds the panel already
    // reading.
    reading_ = true;
    // The work takes the path by copy and uses nothing of the controller. The two callbacks do use
    // it, which is why closing the panel cancels the reader.
    reader_.start(
        [path](const std::atomic<bool> &cancelled, const RVWorkBesideWindow::Progress &progress) {
            return readStatement(path, &cancelled, progress);
        },
        [this](Statement &&statement) { statementWasRead(std::move(statement)); },
        [this](int percent) {
            readPercent_ = percent;
            if (readingDidProgress)
                readingDidProgress();
        });
}

QString RVOFXImportPanelController::statusText() const
{
    // Empty once the reading has ended. At 42 the text ends in "42 %", the doubled sign in the
    // format giving a single one.
    return reading_ ? kit::format(kit::localized(QStringLiteral("Reading the file… %d %%")), readPercent_) : QString();
}

// Reads the file and turns its records into what the panel shows and the importer books. On
// failure the result has read false and error filled; on cancelling it is an empty Statement, also
// with read false.
RVOFXImportPanelController::Statement RVOFXImportPanelController::readStatement(
    const QString &path, const std::atomic<bool> *cancelled, const std::function<void(double)> &progress)
{
    static const char *const function = "-[RVOFXImportPanelController initWithPath:document:portfolio:]";
    Statement out;
    RVOFXDocument statement;
    if (!statement.initWithContentsOfFile(path, &out.error, progress))
        return out;
    out.currency = statement.currency();
    out.dropped = statement.droppedTransactionCount();

    // The statement's records are completed in place; those left out are dropped as they go.
    out.records = statement.takeTransactions();
    // The place for the next record that stays. It never runs ahead of the loop, so records move
    // only towards the front: of A, B, C with B left out, A stays at 0, C moves to 1, and the
    // resize below cuts the list to 2.
    std::size_t kept = 0;
    for (RVImportRecord &record : out.records) {
        // The document's own reading is not given this flag, so a cancel that comes during it is
        // noticed here, at the next record.
        if (cancelled && cancelled->load())
            return {};
        // A record without an identifier passes with no instrument; one that names a security must
        // find it described in the same file.
        if (!record.instrumentIdentifier.isEmpty()) {
            const kit::Value &security = statement.securitiesByIdentifier().value(record.instrumentIdentifier);
            if (!security.isDictionary()) {
                RVLog("%s: No instrument with identifier: %@", function, record.instrumentIdentifier);
                // Counted twice on purpose: dropped feeds the panel's note, while undescribed lets
                // statementWasRead give the precise reason when no record is left.
                ++out.dropped;
                ++out.undescribed;
                continue;
            }
            record.instrument = security;
        }
        const RVTransactionType type = record.type;
        // For a split the localized name is a format with two places, filled in below; for the
        // other types it is used as it stands.
        QString typeString = kit::localizedString(QStringLiteral("TransactionTypeNames"),
                                                  QString::number(RVTransactionTypes::number(type)), QString());
        const std::optional<kit::Decimal> quantity = record.quantity;
        const std::optional<kit::Decimal> price = record.price;
        // These need a quantity but no price. Their amount is reset whatever the statement gave,
        // since it is not worked out from units and price.
        if (RVTransactionTypes::isTransfer(type) || type == RVTransactionType::Reinvestment) {
            if (!quantity) {
                ++out.dropped;
                continue;
            }
            record.amount = kit::Decimal();
        } else if (type == RVTransactionType::Split) {
            // The ratio is shown as two whole numbers, numerator first: a 2 for 1 split passes 2,
            // then 1. A missing part falls back to a default Decimal rather than dropping the
            // record.
            typeString = kit::format(typeString, kit::Value(record.numerator.value_or(kit::Decimal())).toInt(),
                                     kit::Value(record.denominator.value_or(kit::Decimal())).toInt());
        } else if (RVTransactionTypes::isTrade(type)) { // a buy, sale, short sale or cover
            if (!quantity || !price) {
                ++out.dropped;
                continue;
            }
            // The sign of the quantity decides the direction of the money. 10 units at 25 with
            // commission 5 give −250 − 5 = −255; −10 units give 250 − 5 = 245. An exchange rate
            // multiplies the gross figure before the commission comes off, so with a rate of 1.5
            // the first becomes −375 − 5 = −380.
            kit::Decimal amount = -(*quantity * *price);
            if (record.exchangeRate)
                amount = amount * *record.exchangeRate;
            if (record.commission)
                amount = amount - *record.commission;
            record.amount = amount;
        }
        // The amount now carries the direction, and so does the type, so a trade keeps its
        // quantity without sign: −10 becomes 10. Transfers and reinvestments are not touched and
        // keep the sign they came with.
        if (quantity && RVTransactionTypes::isTrade(type))
            record.quantity = quantity->sign() < 0 ? -*quantity : *quantity;
        record.typeString = typeString;
        // Until the first record is left out, source and target are the same object, and moving a
        // record onto itself could empty its strings.
        if (&out.records[kept] != &record)
            out.records[kept] = std::move(record);
        ++kept;
    }
    out.records.resize(kept);
    // Memory is given back only when less than half is in use, as shrinking may move the records
    // once more: with room for 1000, 400 kept records shrink the list and 600 do not.
    if (kept < out.records.capacity() / 2)
        out.records.shrink_to_fit();
    // The display order is a list of indexes; the records themselves stay in statement order,
    // which is the order the importer receives them in.
    out.order.resize(out.records.size());
    std::iota(out.order.begin(), out.order.end(), std::size_t(0));
    // The dates are copied out so that the sort compares a compact list instead of reaching into
    // the large records.
    std::vector<std::optional<kit::Date>> dates;
    dates.reserve(out.records.size());
    for (const RVImportRecord &record : out.records)
        dates.push_back(record.date);
    // Undated records (none the reader makes) go last.
    std::sort(out.order.begin(), out.order.end(), [&dates](std::size_t a, std::size_t b) {
        // Newest first, and within one date the later record of the statement first. With 3 May, 5
        // May and 3 May at 0, 1 and 2, the order is 1, 2, 0. The index settles ties, so no two
        // entries compare equal and std::sort, which is not stable, still has a single possible
        // result.
        const std::optional<kit::Date> &da = dates[a], &db = dates[b];
        if (da.has_value() != db.has_value())
            return da.has_value();
        if (da && *da != *db)
            return *da > *db;
        return a > b;
    });
    // Set last, so that each earlier return leaves it false and statementWasRead takes it for a
    // failure.
    out.read = true;
    return out;
}

// Takes the finished reading over. A failed reading, one without records, or a document that has
// gone meanwhile ends the panel; otherwise the records and portfolios are put in place and the
// default ticks are set.
void RVOFXImportPanelController::statementWasRead(Statement &&statement)
{
    KIT_ASSERT_MAIN_THREAD();
    // "reading" and what depends on it (canImport) are announced once the records are in place.
    willChangeValueForKey(u"reading");
    reading_ = false;
    RVDocument *document = this->document();
    // document_ is a weak reference, so the document may have closed while the file was being
    // read.
    if (!statement.read || statement.records.empty() || !document) {
        QString message, informative;
        if (!statement.read) {
            message = kit::format(kit::localized(QStringLiteral("The file “%@” could not be imported.")),
                                  QFileInfo(path_).fileName());
            informative = statement.error.localizedDescription();
        } else {
            message = kit::localized(QStringLiteral("No Transactions Found"));
            // Transactions whose securities the file does not describe were there: say so, and how many.
            if (statement.undescribed == 1)
                informative = kit::localized(
                    QStringLiteral("The file does not describe the security of its investment transaction (it lists "
                                   "no such security), so 1 transaction was left out."));
            else if (statement.undescribed > 1)
                informative = kit::format(
                    kit::localized(QStringLiteral("The file does not describe the securities of its investment "
                                                  "transactions (it lists no such securities), so %d transactions "
                                                  "were left out.")),
                    statement.undescribed);
            else
                informative =
                    kit::localized(QStringLiteral("No investment transactions were found. Please make sure that "
                                                  "the file you are trying to import is a proper OFX file."));
        }
        // The panel has nothing to show: it goes, and the window it was asked from says why.
        kit::Ref<RVOFXImportPanelController> keep(this);
        // Pairs the announcement opened above; this path returns early and would otherwise leave
        // it open.
        didChangeValueForKey(u"reading");
        // Closing a visible dialog emits finished, which runs windowWillClose and gives up self_.
        if (QWidget *w = window(); w && w->isVisible())
            w->close();
        // Without a document the panel goes silently.
        if (document)
            showAlert(panelParent_, message, informative);
        return;
    }
    currency_ = statement.currency;
    dropped_ = statement.dropped;
    results_ = std::move(statement.records);
    // Its entries are indexes into results_, so both are taken from the same statement.
    displayOrder_ = std::move(statement.order);

    // The portfolios of the statement's currency (all of them when the statement names none), by name.
    const kit::Predicate offered = currency_.isEmpty()
        ? kit::Predicate()
        : kit::Predicate::predicateWithFormat("currency == %@", {kit::Value(currency_)});
    // A failed fetch is not reported: the list stays empty and the panel offers only a new
    // portfolio. Deleted objects that the context still returns are passed over.
    if (const std::optional<RVManagedObjectList> found =
            fetchEntityWithName(document->managedObjectContext(), QStringLiteral("Portfolio"), offered,
                                QStringLiteral("name"), true, nullptr))
        for (const kit::Ref<kit::ManagedObject> &object : *found)
            if (auto *p = dynamic_cast<RVPortfolio *>(object.get()); p && !p->isDeleted())
                portfolios_.emplace_back(p);
    didChangeValueForKey(u"reading");
    // Runs before the choice below because it adds the portfolios to the combo box; an index
    // announced earlier would name an item that does not exist yet.
    if (statementDidArrive)
        statementDidArrive();
    // The portfolio asked for is chosen when it is offered; choosing it sets the import flags.
    RVPortfolio *requested = requestedPortfolio_.lock().get();
    // 0 stands for the new portfolio, the first item of the combo box, so portfolios_[0] has index
    // 1.
    int index = 0;
    for (std::size_t i = 0; i < portfolios_.size(); ++i)
        if (requested && portfolios_[i].get() == requested)
            index = static_cast<int>(i) + 1;
    // Index 0 is already the selected one, and the setter returns early on an unchanged index
    // without touching the ticks; they are therefore set directly in that case.
    if (index > 0)
        setSelectedPortfolioIndex(index);
    else
        updateDefaultImportFlagsForPortfolio(nullptr);
}

// Null once the document has gone. The cast relies on initWithPath, which stores an RVDocument
// here. The pointer is borrowed.
RVDocument *RVOFXImportPanelController::document() const { return static_cast<RVDocument *>(document_.lock().get()); }

// Ticks the records the portfolio does not hold yet, overwriting ticks set by hand. With no
// portfolio nothing is held, so every record is ticked.
void RVOFXImportPanelController::updateDefaultImportFlagsForPortfolio(RVPortfolio *portfolio)
{
    // The FITIDs the portfolio holds, read from its transactions: no list of every record's FITID to
    // match them against (a long statement's would be made and searched on the main thread).
    QSet<QString> held;
    // Deleted transactions do not count as held, so one that was removed from the portfolio is
    // ticked for import again.
    if (portfolio && portfolio->managedObjectContext())
        for (const RVTransaction *transaction : portfolio->transactions())
            if (const QString fitid = transaction->fitid(); !fitid.isEmpty() && !transaction->isDeleted())
                held.insert(fitid);
    // A record without FITID cannot be matched and is ticked. Records are compared with the
    // portfolio, not with each other: two in one file that share a FITID get the same tick.
    for (RVImportRecord &record : results_)
        record.import = record.fitid.isEmpty() || !held.contains(record.fitid);
    if (resultsDidChange)
        resultsDidChange();
}

void RVOFXImportPanelController::setImportFlag(std::size_t row, bool import)
{
    // The row is an index into results_, not a place in displayOrder_. One past the end is
    // ignored, as can happen once the import has emptied the list.
    if (row < results_.size())
        results_[row].import = import;
}

// Null means a new portfolio; it is also what remains when the chosen one has gone.
RVPortfolio *RVOFXImportPanelController::portfolio() const { return portfolio_.lock().get(); }

void RVOFXImportPanelController::setPortfolio(RVPortfolio *portfolio)
{
    // A portfolio that is not among those offered, or null, selects the new portfolio.
    int index = 0;
    for (std::size_t i = 0; i < portfolios_.size(); ++i)
        if (portfolios_[i].get() == portfolio)
            index = static_cast<int>(i) + 1;
    setSelectedPortfolioIndex(index);
}

int RVOFXImportPanelController::selectedPortfolioIndex() const
{
    // The index is searched for rather than stored, so it cannot disagree with portfolio_. Null or
    // a portfolio not in the list gives 0.
    RVPortfolio *chosen = portfolio();
    for (std::size_t i = 0; i < portfolios_.size(); ++i)
        if (portfolios_[i].get() == chosen)
            return static_cast<int>(i) + 1;
    return 0;
}

void RVOFXImportPanelController::setSelectedPortfolioIndex(int index)
{
    // Choosing the same portfolio again must not reset the ticks the user has changed since.
    if (index == selectedPortfolioIndex())
        return;
    willChangeValueForKey(u"selectedPortfolioIndex");
    // With three portfolios, 1 to 3 choose entries 0 to 2; 0, a negative index or 4 means a new
    // portfolio.
    if (index >= 1 && index <= static_cast<int>(portfolios_.size()))
        portfolio_ = portfolios_[static_cast<std::size_t>(index - 1)].get();
    else
        portfolio_ = nullptr;
    didChangeValueForKey(u"selectedPortfolioIndex");
    // The new portfolio may hold other FITIDs, so the ticks are worked out afresh.
    updateDefaultImportFlagsForPortfolio(portfolio());
}

void RVOFXImportPanelController::setNewPortfolioName(const QString &name)
{
    // The name is kept as typed, spaces included; canImport and importTransactions trim it when
    // they use it.
    if (name == newPortfolioName_)
        return;
    willChangeValueForKey(u"newPortfolioName");
    newPortfolioName_ = name;
    didChangeValueForKey(u"newPortfolioName");
}

bool RVOFXImportPanelController::canImport() const
{
    // A name is needed only when no portfolio is chosen, and one of blanks alone does not count.
    // The ticks play no part: a statement with none ticked still passes.
    return !reading_ && !results_.empty() && (portfolio() || !newPortfolioName_.trimmed().isEmpty());
}

// Builds the dialog on the first call and gives the same one afterwards. The method is const for
// its callers, hence the cast to store the window.
QDialog *RVOFXImportPanelController::panel() const
{
    if (!window()) {
        auto *self = const_cast<RVOFXImportPanelController *>(this);
        auto *dialog = new QDialog(panelParent_);
        dialog->setObjectName(kNibName);
        dialog->setWindowTitle(kit::localized(QStringLiteral("Import OFX File")));
        const auto builder = windowBuilders().constFind(kNibName);
        KIT_ASSERT_MSG(builder != windowBuilders().cend() && *builder,
                       "registerImportInterface() must run before an import panel opens");
        (*builder)(*self, *dialog);
        // Stored only after the builder has run, so window() is still null inside it: a builder
        // that called panel() would start a second dialog.
        self->setWindow(dialog);
        // QDialog emits finished for accept, reject and the close button alike, so each way of
        // ending the panel comes through windowWillClose.
        QObject::connect(dialog, &QDialog::finished, dialog, [self] { self->windowWillClose(); });
        // The window went with the one it was on, without closing first. The controller's destructor
        // disconnects the window first, so this runs only while the controller lives.
        QObject::connect(dialog, &QObject::destroyed, [self] {
            self->reader_.cancel();
            self->statementDidArrive = nullptr;
            self->resultsDidChange = nullptr;
            self->readingDidProgress = nullptr;
            kit::Ref<RVOFXImportPanelController> keep = std::move(self->self_);
            if (keep)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [keep] {}, Qt::QueuedConnection);
        });
        // Import ends the panel with accept; the controller is still held until the next pass.
        QObject::connect(dialog, &QDialog::accepted, dialog, [self] {
            // Asked again because accept() is a public slot that can be called whatever the state
            // of the Import button.
            if (self->canImport())
                self->importTransactions();
        });
    }
    // The window was set above as a QDialog, which is what makes this cast valid.
    return static_cast<QDialog *>(window());
}

void RVOFXImportPanelController::windowWillClose()
{
    RVWindowController::windowWillClose();
    // A reading under way is dropped: the closed panel shows nothing.
    reader_.cancel();
    // Empty when the panel has been closed before, so the release below is queued once.
    if (!self_)
        return;
    // Let go at the next pass: the closing event may still be using the panel. The panel goes then
    // too: its controls' bindings hold the controller, so that waiting for the controller's end to
    // delete it would keep both for good.
    kit::Ref<RVOFXImportPanelController> keep = std::move(self_);
    // The application object receives the call, so that it does not depend on the panel still
    // existing. The lambda owns the reference and lets go of it after the call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [keep] {
            if (QWidget *w = keep->window()) {
                disconnectFromController(w);
                w->hide();
                w->deleteLater();
            }
        },
        Qt::QueuedConnection);
}

// Books the ticked records and returns the portfolio they went into, or null when the document has
// gone, the new portfolio has no name or the user cancelled.
RVPortfolio *RVOFXImportPanelController::importTransactions()
{
    KIT_ASSERT_MAIN_THREAD();
    static const char *const function = "-[RVOFXImportPanelController importTransactions:]";
    // Closing queues the release of the controller, and should an event loop run during the
    // import, that release may come through; this reference keeps the members used below alive.
    kit::Ref<RVOFXImportPanelController> keep(this);
    // A panel ended by accept is hidden by now; this closes it when the method is called directly.
    if (QWidget *w = window(); w && w->isVisible())
        w->close();
    RVDocument *doc = document();
    if (!doc)
        return nullptr;
    kit::Ref<RVPortfolio> target(portfolio());
    if (!target && newPortfolioName_.trimmed().isEmpty()) {
        RVLog("%s: No portfolio name", function);
        return nullptr;
    }
    kit::ManagedObjectContext *context = doc->managedObjectContext();
    kit::UndoManager *undo = context->undoManager();
    // One undo step takes back a new portfolio together with what was imported into it.
    if (undo) {
        // No return may stand between here and endUndoGrouping, or the group would stay open and
        // swallow later edits.
        undo->beginUndoGrouping();
        undo->setActionName(kit::localized(QStringLiteral("Transaction Import")));
    }
    // Remembered now because target is filled in below, while the cancel path still has to know.
    const bool newPortfolio = !target;
    if (!target) {
        // The statement's currency comes first, then that of the user's locale, and USD when
        // neither gives a code.
        QString currency = currency_;
        if (currency.isEmpty())
            currency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
        if (currency.isEmpty())
            currency = QStringLiteral("USD");
        target = RVPortfolio::portfolioWithCurrency(currency, newPortfolioName_.trimmed(), context);
    }
    // The ticked records are handed over: the panel has ended and shows none any more. The unticked
    // ones leave the list in place, so that a statement of a hundred thousand records is not moved
    // record by record into a list growing beside it.
    std::erase_if(results_, [](const RVImportRecord &record) { return !record.import; });
    std::vector<RVImportRecord> records = std::move(results_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly. The display
    // order goes with it, as its indexes would point past the end, and only then is the table told
    // to reload.
    results_ = {};
    displayOrder_ = {};
    if (resultsDidChange)
        resultsDidChange();
    RVTransactionImporter importer(target.get());
    // A long import shows its progress after half a second, with Cancel.
    importer.showProgressWithCancel(panelParent_);
    const RVTransactionImporter::Result result = importer.importTransactions(std::move(records));
    // Closed before the cancel path below, which has to undo the group as one finished step.
    if (undo)
        undo->endUndoGrouping();
    if (result.cancelled) {
        // Cancelled: the step is taken back whole, a new portfolio with it.
        if (undo && (newPortfolio || result.leftToCaller))
            undo->undoForGood();
        return nullptr;
    }
    return target.get();
}

// ---- The window ----

namespace {

// Fills the empty dialog and joins it to its controller: the table through functions that look the
// records up, the state of the reading through callbacks, the form through bindings. The widgets
// belong to the window and go with it.
void buildOFXImportPanel(RVOFXImportPanelController &owner, QDialog &window)
{
    window.resize(980, 480);
    auto *layout = new QVBoxLayout(&window);

    auto *title = new QLabel(&window);
    title->setObjectName(QStringLiteral("fileLabel"));
    title->setText(
        kit::format(kit::localized(QStringLiteral("Transactions in “%@”")), QFileInfo(owner.path()).fileName()));
    layout->addWidget(title);

    auto *table = new QTableView(&window);
    table->setObjectName(QStringLiteral("results"));
    // Weak, because the controller holds the window, the window the table and the table the model:
    // a strong reference here would close the circle. Each function below locks it for one call
    // and answers with nothing once the controller has gone.
    kit::WeakRef<RVOFXImportPanelController> weak(&owner);
    RVImportRecordsModel::Presentation presentation;
    presentation.instrumentTitle = QStringLiteral("Security");
    presentation.notesTitle = QStringLiteral("Memo");
    presentation.showsTimeOfDay = false;
    // Money as every table shows it (rounded once, to the amount places); the record keeps the exact
    // figure for booking.
    presentation.formatMoney = [](const kit::Decimal &amount) {
        // Should the formatter give no text, the exact figure is shown instead.
        const auto &formatter = RVFormatterController::sharedInstance().amountFormatter();
        return formatter->stringForObjectValue(kit::Value(amount)).value_or(amount.toString());
    };
    auto *model = new RVImportRecordsModel({[weak]() -> std::size_t {
                                                const kit::Ref<RVOFXImportPanelController> panel = weak.lock();
                                                return panel ? panel->results().size() : 0;
                                            },
                                            [weak](std::size_t record) -> const RVImportRecord * {
                                                // The pointer leads into results_ and holds only
                                                // until that list changes, so the model must ask
                                                // again after a reload.
                                                const kit::Ref<RVOFXImportPanelController> panel = weak.lock();
                                                return panel && record < panel->results().size()
                                                    ? &panel->results()[record]
                                                    : nullptr;
                                            },
                                            [weak](std::size_t record, bool import) {
                                                if (const kit::Ref<RVOFXImportPanelController> panel = weak.lock())
                                                    panel->setImportFlag(record, import);
                                            },
                                            [weak]() -> const std::vector<std::size_t> * {
                                                const kit::Ref<RVOFXImportPanelController> panel = weak.lock();
                                                return panel ? &panel->displayOrder() : nullptr;
                                            }},
                                           std::move(presentation), table);
    table->setModel(model);
    table->setAccessibleName(kit::localized(QStringLiteral("Transactions")));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    // While the file is still being read there are only headers to measure; the columns are
    // measured again when the records arrive.
    table->resizeColumnsToContents();
    layout->addWidget(table, 1);
    owner.resultsDidChange = [model] { model->reload(); };

    // While the file is read: what the panel is doing, with a busy bar.
    auto *status = new QLabel(owner.statusText(), &window);
    status->setObjectName(QStringLiteral("status"));
    owner.readingDidProgress = [&owner, status] { status->setText(owner.statusText()); };
    auto *busy = new QProgressBar(&window);
    busy->setObjectName(QStringLiteral("progress"));
    // An empty range makes Qt show a bar without a value; the percentage stands in the status
    // text.
    busy->setRange(0, 0);
    busy->setMaximumWidth(160);
    busy->setAccessibleName(kit::localized(QStringLiteral("Reading the file…")));
    auto *statusRow = new QHBoxLayout();
    statusRow->addWidget(status, 1);
    statusRow->addWidget(busy);
    layout->addLayout(statusRow);
    // The panel may be built after the reading has ended, and then neither is shown.
    status->setVisible(owner.isReading());
    busy->setVisible(owner.isReading());

    auto *dropped = new QLabel(&window);
    dropped->setObjectName(QStringLiteral("droppedLabel"));
    dropped->setWordWrap(true);
    dropped->hide();
    layout->addWidget(dropped);

    auto *form = new QFormLayout();
    auto *portfolios = new QComboBox(&window);
    portfolios->setObjectName(QStringLiteral("selectedPortfolioIndex"));
    // Has to stay the first item: index 0 means a new portfolio to the controller, and the offered
    // ones follow from 1.
    portfolios->addItem(kit::localized(QStringLiteral("New Portfolio")));
    auto *portfolioLabel = new QLabel(kit::localized(QStringLiteral("Portfolio:")), &window);
    portfolioLabel->setBuddy(portfolios);
    portfolios->setAccessibleName(kit::localized(QStringLiteral("Portfolio")));
    form->addRow(portfolioLabel, portfolios);

    // The statement read: its records, what was left out and the portfolios of its currency.
    auto arrived = [&owner, model, table, status, busy, dropped, portfolios] {
        // Meant to run once for a panel, as it appends the portfolios to the combo box and a
        // second run would list them twice.
        status->hide();
        busy->hide();
        model->reload();
        table->resizeColumnsToContents();
        // This count includes the records whose security the file does not describe, and trades
        // without a quantity or price.
        if (owner.droppedCount() > 0) {
            dropped->setText(
                owner.droppedCount() == 1
                    ? kit::localized(QStringLiteral("1 transaction of the file could not be read and is left out."))
                    : kit::format(kit::localized(QStringLiteral(
                                      "%d transactions of the file could not be read and are left out.")),
                                  owner.droppedCount()));
            dropped->show();
        }
        // Added in the order of portfolios(), so that item i + 1 is the portfolio the controller
        // finds at i.
        for (const kit::Ref<RVPortfolio> &p : owner.portfolios())
            portfolios->addItem(p->name());
    };
    owner.statementDidArrive = arrived;
    // If the statement came before this callback was set, nobody was told; the window is then
    // filled at once.
    if (!owner.isReading())
        arrived();

    auto *name = new QLineEdit(&window);
    name->setObjectName(QStringLiteral("newPortfolioName"));
    name->setAccessibleName(kit::localized(QStringLiteral("New portfolio name")));
    auto *nameLabel = new QLabel(kit::localized(QStringLiteral("New portfolio name:")), &window);
    nameLabel->setBuddy(name);
    form->addRow(nameLabel, name);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(kit::localized(QStringLiteral("Cancel")), &window);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *import = new QPushButton(kit::localized(QStringLiteral("Import")), &window);
    import->setObjectName(QStringLiteral("importButton"));
    import->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(import);
    layout->addLayout(buttons);

    kit::BindingOptions continuous;
    // The name reaches the controller while it is being typed, so the Import button follows the
    // field without waiting for it to lose focus.
    continuous.continuouslyUpdatesValue = true;
    kit::bind(name, kit::ValueBinding, &owner, u"newPortfolioName", continuous);
    kit::bind(name, kit::EnabledBinding, &owner, u"newPortfolioNameEnabled");
    // The first item is already there for index 0 to select; later items are in place before the
    // controller announces another index.
    kit::bind(portfolios, kit::SelectedIndexBinding, &owner, u"selectedPortfolioIndex");
    kit::bind(import, kit::EnabledBinding, &owner, u"canImport");

    // Cancel also stops a reading under way, since rejecting leads through finished to
    // windowWillClose.
    QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);
    QObject::connect(import, &QPushButton::clicked, &window, &QDialog::accept);
}

} // namespace

// Has to run before a panel is opened, as panel() asserts that the builder is there.
void registerImportInterface() { RVOFXImportPanelController::registerWindowBuilder(kNibName, buildOFXImportPanel); }
