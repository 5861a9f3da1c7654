/*
 * Drives the import of a CSV file from the choice of the file to the new transactions in a
 * portfolio, and builds the window that shows it. Reading the file, choosing the settings and
 * converting the rows run beside the window, each step started by the answer of the one before;
 * the instruments are looked up in between on the main thread. A change of settings, portfolio or
 * model goes through rebuild(), which starts the look-up and conversion afresh. The controller
 * knows its window through two hooks, contentsDidChange and statusDidChange, and the widgets reach
 * the controller through weak references. registerCSVImportInterface() has to run before the first
 * panel opens, and the controller keeps itself alive from a successful initWithPath() until
 * letGo().
 */
#include "RVCSVImportPanelController.h"

#include "import/RVImportRecordsModel.h"

#include "RVCSVGuesses.h"
#include "RVCSVMappingSheets.h"

#include "import/RVImportRecord.h"
#include "import/RVTransactionImporter.h"

#include "gui/RVPortfolioPopUpButtonMenuController.h"
#include "gui/RVTableHeaderViews.h"

#include "model/RVDocument.h"
#include "model/RVPortfolio.h"

#include "kit/Assert.h"
#include "foundation/RVBlockUtils.h"

#include "kit/ui/KeptWith.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/Locale.h"
#include "kit/NumberFormatter.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"
#include "kit/ui/PopUpButton.h"

#include <QSet>
#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <QVBoxLayout>

namespace {

using WindowBuilder = std::function<void(RVCSVImportPanelController &, QDialog &)>;
// Holds the one function that fills a new dialog with widgets. The static inside the function is
// made at first use, so registration works whatever the order in which other statics are set up.
// registerCSVImportInterface() fills it and RVCSVImportPanelController::panel() calls it.
WindowBuilder &panelBuilder()
{
    static WindowBuilder builder;
    return builder;
}

// The answers of the panel's instrument matcher for the instrument texts of a file, looked up on the
// main thread, for a conversion beside the window.
class ResolvedInstruments : public RVCSVInstrumentIdentifier
{
public:
    // Asks the matcher once for each distinct text and keeps the answer, a failure with its error
    // included, so a text that matches nothing is not looked up again on its next row.
    void resolve(const QString &field, RVCSVInstrumentIdentifier &matcher)
    {
        if (answers_.contains(field))
            return;
        Answer answer;
        answer.found = matcher.identifyInstrument(field, &answer.instrument, &answer.guessed, &answer.error);
        answers_.insert(field, std::move(answer));
    }
    // Answers from the table alone, so the worker does not touch the matcher or the library. On
    // success instrument and guessed are written without a test for null, so callers pass both;
    // error may be null and is written only for a text that was looked up and not found.
    bool identifyInstrument(const QString &field, kit::Value *instrument, bool *guessed, RVError *error) override
    {
        // constFind does not detach the implicitly shared hash, so a look-up here stays a pure
        // read.
        const auto answer = answers_.constFind(field);
        if (answer == answers_.constEnd())
            return false; // every field was looked up before the conversion
        if (answer->found) {
            *instrument = answer->instrument;
            *guessed = answer->guessed;
        } else if (error) {
            *error = answer->error;
        }
        return answer->found;
    }

private:
    // found says which of the other members count: instrument and guessed when it is true, error
    // when it is false.
    struct Answer
    {
        bool found = false;
        kit::Value instrument;
        bool guessed = false;
        RVError error;
    };
    QHash<QString, Answer> answers_;
};

// Shows one OK button with an empty handler: no code here waits for the alert or depends on how it
// is dismissed.
void showAlert(QWidget *window, const QString &message, const QString &informative)
{
    auto *alert =
        kit::Alert::alertWithMessageText(message, kit::localized("OK"), QString(), QString(), informative, window);
    alert->setObjectName(QStringLiteral("CSVImportAlert"));
    alert->beginSheetModalForWindow(window, {});
}

// The field menu of the column headers: tag and title of each item.
struct FieldItem
{
    int tag;
    const char *title;
};
// The order here is the order of the menu, and the titles are keys that buildFieldMenu() passes
// through kit::localized(). Each tag travels from the menu item to the header cell and on to
// assignFieldToColumn(), so it has to be a value of RVCSVField.
constexpr FieldItem kFieldItems[] = {
    {RVCSVField::None, "Ignore"},
    {RVCSVField::Type, "Transaction Type"},
    {RVCSVField::Date, "Date"},
    {RVCSVField::Instrument, "Instrument"},
    {RVCSVField::Quantity, "Quantity"},
    {RVCSVField::Price, "Price"},
    {RVCSVField::Amount, "Amount"},
    {RVCSVField::Commission, "Commission"},
    {RVCSVField::TradeCurrency, "Trade Currency"},
    {RVCSVField::ExchangeRate, "Exchange Rate"},
    {RVCSVField::ExchangeRatePer100, "Exchange Rate per 100"},
    {RVCSVField::AccountingMethod, "Accounting Method"},
    {RVCSVField::IncomeCategory, "Income Category"},
    {RVCSVField::Numerator, "Split Numerator"},
    {RVCSVField::Denominator, "Split Denominator"},
    {RVCSVField::Notes, "Notes"},
};

} // namespace

KIT_CLASS(RVCSVImportPanelController, RVWindowController) { }

// The result of one conversion together with all that is needed to repeat any single row of it:
// the rows, the instrument answers and the converter with its settings. In outcomes, rowsOfRecords
// and imports run in parallel: entry i of the first is the row of record i, entry i of the second
// its tick. Because it shares ownership of the rows, it still works after the panel has emptied
// its own table.
struct RVCSVImportPanelController::Conversion
{
    Conversion(std::shared_ptr<const RVCSVRows> rows, std::shared_ptr<ResolvedInstruments> instruments,
               const RVCSVSettings &settings)
        : rows(std::move(rows)), instruments(std::move(instruments)), converter(settings)
    { }

    // The record at that index, made again from its row.
    std::optional<RVImportRecord> makeRecord(std::size_t record) const
    {
        // A row can yield no record, so rows and records are numbered apart. If rows 0 and 1 are
        // headings and row 2 is the first to convert, record 0 has row 2 in rowsOfRecords.
        if (record >= outcomes.rowsOfRecords.size())
            return std::nullopt;
        std::optional<RVImportRecord> made =
            converter.recordOfRow(*rows, outcomes.rowsOfRecords[record], instruments.get());
        // The tick kept in outcomes overrides whatever the converter set, so a box the user
        // changed keeps its state however often the record is made again.
        if (made)
            made->import = outcomes.imports[record];
        return made;
    }
    // The sign is tested before the cast, since -1 would turn into 4294967295 as a quint32. The
    // binary search relies on rowsWithMessages being in ascending order.
    bool hasMessage(int row) const
    {
        return row >= 0 &&
            std::binary_search(outcomes.rowsWithMessages.begin(), outcomes.rowsWithMessages.end(),
                               static_cast<quint32>(row));
    }

    std::shared_ptr<const RVCSVRows> rows;
    // Read by the worker while it converts, then by the main thread only.
    std::shared_ptr<ResolvedInstruments> instruments;
    RVCSVRowConverter converter;
    RVCSVRowConverter::Outcomes outcomes;
    // The records the table showed last, by index (as many as the table reads to size its columns);
    // made on the main thread.
    static constexpr std::size_t kShown = 2048;
    // Each record has one possible slot, its index modulo kShown, so record 5000 goes to slot 904
    // and takes the place of record 2952 if that was there. It is mutable because it is filled
    // while the conversion is read through a const pointer.
    mutable std::vector<std::pair<std::size_t, std::optional<RVImportRecord>>> shown;
};

// Records has no storage of its own: it is a view of the panel's current conversion, and is empty
// as long as there is none.
std::size_t RVCSVImportPanelController::Records::size() const
{
    return panel_->conversion_ ? panel_->conversion_->outcomes.rowsOfRecords.size() : 0;
}

// Makes the record from its row at every call and returns it by value, so a loop over all records
// converts each row again. A row that yields nothing gives a default record. For repeated display
// recordForDisplay() keeps what it made.
RVImportRecord RVCSVImportPanelController::Records::operator[](std::size_t record) const
{
    KIT_ASSERT(record < size());
    return panel_->conversion_->makeRecord(record).value_or(RVImportRecord());
}

std::size_t RVCSVImportPanelController::Messages::size() const
{
    return panel_->conversion_ ? panel_->conversion_->outcomes.rowsWithMessages.size() : 0;
}

// Takes a row of the file, not the index of a message, and answers 0 or 1 as a set would, without
// composing the message.
std::size_t RVCSVImportPanelController::Messages::count(int row) const
{
    return panel_->conversion_ && panel_->conversion_->hasMessage(row) ? 1 : 0;
}

// The conversion stores only which rows have a message. The text is composed here from the row
// when it is asked for, and a row without one gives an empty string.
QString RVCSVImportPanelController::Messages::at(int row) const
{
    const Conversion *conversion = panel_->conversion_.get();
    if (!conversion || !conversion->hasMessage(row))
        return {};
    return conversion->converter.messageOfRow(*conversion->rows, static_cast<std::size_t>(row),
                                              conversion->instruments.get());
}

// Returns a pointer into the cache of the conversion. It holds until another record with the same
// slot is asked for, the cache is emptied or the conversion is replaced, so callers use it at once
// and do not keep it. Null means an index past the end or a row that no longer makes a record.
const RVImportRecord *RVCSVImportPanelController::recordForDisplay(std::size_t record) const
{
    KIT_ASSERT_MAIN_THREAD();
    const Conversion *conversion = conversion_.get();
    if (!conversion || record >= conversion->outcomes.rowsOfRecords.size())
        return nullptr;
    // The slots are allocated at the first display, so a conversion that is never shown costs
    // none. The index size_t(-1) marks an unused slot; no record passing the check above can have
    // it.
    if (conversion->shown.empty())
        conversion->shown.resize(Conversion::kShown, {std::size_t(-1), std::nullopt});
    auto &slot = conversion->shown[record % Conversion::kShown];
    // A row that gave no record is kept in its slot too, as an empty optional, and is not
    // converted again at the next repaint.
    if (slot.first != record) {
        slot = {record, conversion->makeRecord(record)};
    }
    return slot.second ? &*slot.second : nullptr;
}

RVCSVImportPanelController::~RVCSVImportPanelController()
{
    // The work beside the window is dropped with its holders.
    if (contextObserver_)
        kit::NotificationCenter::defaultCenter().removeObservation(contextObserver_);
    // The signals are cut first, so that neither the hiding nor the later deletion can call back
    // into a controller that is being destroyed. deleteLater() leaves the deletion to the event
    // loop, in case one of the window's own events led here.
    if (QWidget *w = window()) {
        w->disconnect();
        w->hide();
        w->deleteLater();
    }
}

// Asks for the file, then hands over to runImportPanelWithPath(). Null means that the user chose
// nothing or that the file could not be taken; in the second case an alert has been shown.
RVCSVImportPanelController *RVCSVImportPanelController::runImportPanelWithDocument(QWidget *window,
                                                                                   RVDocument *document,
                                                                                   RVPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    QFileDialog dialog(window, kit::localized("Import CSV File"));
    dialog.setObjectName(QStringLiteral("ImportCSVOpenPanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({kit::localized("Text Files") + QStringLiteral(" (*.csv *.CSV *.txt *.tsv *.tab)"),
                           kit::localized("All Files") + QStringLiteral(" (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return nullptr;
    return runImportPanelWithPath(dialog.selectedFiles().constFirst(), window, document, portfolio);
}

// The pointer returned is borrowed. The local reference ends with this function, and what keeps
// the panel alive is self_, set by initWithPath() and given up when the window closes. After a
// failure self_ was not set, so the panel goes away with the local reference.
RVCSVImportPanelController *RVCSVImportPanelController::runImportPanelWithPath(const QString &path, QWidget *window,
                                                                               RVDocument *document,
                                                                               RVPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    kit::Ref<RVCSVImportPanelController> panel = kit::make<RVCSVImportPanelController>();
    RVError error;
    if (!panel->initWithPath(path, window, document, portfolio, &error)) {
        showAlert(window, error.localizedDescription(), error.localizedFailureReason());
        return nullptr;
    }
    // The file is already being read when the window is made here. That is why the hooks are
    // tested before each call elsewhere in the controller.
    QDialog *dialog = panel->panel();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return panel.get();
}

// Prepares the panel and starts the reading. The file is checked before anything else, so a
// failure leaves no observer and no self_ to undo. True means only that reading has begun: an
// error found while reading is reported later, by the answer in readFile().
bool RVCSVImportPanelController::initWithPath(const QString &path, QWidget *window, RVDocument *document,
                                              RVPortfolio *portfolio, RVError *error)
{
    if (!RVCSVCheckFile(path, error))
        return false;
    path_ = path;
    panelParent_ = window;
    documentObject_ = document;
    setDocument(document);
    context_ = document ? document->managedObjectContext() : nullptr;
    // The matcher starts with the symbols kept from earlier imports, which saveCurrentSettings()
    // writes under the same key.
    matcher_ = std::make_unique<RVCSVInstrumentMatcher>(
        context_.get(), kit::UserDefaults::standard().dictionaryForKey(RVSymbolsByExternalSymbolsDefaultsKey));
    settings_.transactionTypesMapping = RVCSVDefaultTransactionTypesMapping();
    settings_.accountingMethodsMapping = RVCSVDefaultAccountingMethodsMapping();
    // This also reads the portfolio's transactions, so the first rebuild() finds existing_ ready
    // unless the model changes in the meantime.
    setPortfolio(portfolio);
    // The controller owns itself from here on, since nobody else has to hold it while its window
    // is open. letGo() breaks this cycle; a new way of ending the panel has to pass through it or
    // the controller stays in memory.
    self_ = this;

    // Changes of the model rebuild the records once per pass.
    kit::WeakRef<RVCSVImportPanelController> weak(this);
    contextObserver_ = kit::NotificationCenter::defaultCenter().addObserver(
        this, kit::ManagedObjectContext::objectsDidChangeNotification, nullptr, [weak](const kit::Notification &) {
            if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock()) {
                // Instruments may have come or gone, and the portfolio may hold other transactions.
                if (panel->matcher_)
                    panel->matcher_->libraryDidChange();
                // Only a mark is set here. The portfolio is read again in rebuild(), so a burst of
                // changes costs one reading, and a closed or importing panel none.
                panel->existingNeedsSetUp_ = true;
                panel->scheduleRebuild();
            }
        });
    readFile();
    return true;
}

// Starts the first of the steps beside the window. The task takes its own copy of the path and
// returns everything in one Read, so it shares no member with the controller while it runs. The
// answer goes on to chooseSettings().
void RVCSVImportPanelController::readFile()
{
    readPercent_ = 0;
    const QString path = path_;
    struct Read
    {
        bool read = false;
        RVCSVTable table;
        RVError error;
    };
    reading_.start(
        [path](const std::atomic<bool> &cancelled, const RVWorkBesideWindow::Progress &progress) {
            RVCSVReadOptions options;
            options.cancelled = &cancelled;
            options.progress = progress;
            Read out;
            out.read = RVCSVReadTable(path, &out.table, &out.error, options);
            return out;
        },
        [this](Read &&read) {
            // The alert and the hooks below run other code, which could drop the last reference to
            // the panel before this answer has finished.
            kit::Ref<RVCSVImportPanelController> keep(this);
            // A failure leaves table_ without columns, so the chooseSettings() below returns at
            // once and the panel stays open with readError_ as its status.
            if (!read.read) {
                readError_ = read.error.localizedFailureReason().isEmpty()
                    ? read.error.localizedDescription()
                    : read.error.localizedDescription() + u' ' + read.error.localizedFailureReason();
                showAlert(window(), read.error.localizedDescription(), read.error.localizedFailureReason());
            } else {
                table_ = std::move(read.table);
            }
            // The rows are shown before the settings are known, so the user sees the file while
            // the guessing still runs.
            if (contentsDidChange)
                contentsDidChange();
            chooseSettings();
        },
        // The window hears of each whole percent once, in its status.
        [this](int percent) {
            readPercent_ = percent;
            if (statusDidChange)
                statusDidChange();
        });
}

// Collects the candidates, the built-in presets followed by the settings saved at earlier imports,
// and lets a task pick or guess from them over the rows. Its answer goes to applyChosenSettings().
// For a file without columns nothing is started, and settingsChosen is not called.
void RVCSVImportPanelController::chooseSettings()
{
    if (table_.columnCount == 0)
        return;
    kit::Array candidates = RVCSVPresetSettings();
    for (const kit::Value &saved : kit::UserDefaults::standard().arrayForKey(RVImportSettingsDefaultsKey))
        candidates.push_back(saved);
    RVCSVGuessOptions options;
    // Locale and time are taken here, once, so the whole guess works with the same values.
    options.userLocale = kit::currentLocaleIdentifier();
    options.now = kit::Date::now();
    // The rows are shared, not copied; the task only reads them.
    sharedRows_ = std::make_shared<const RVCSVRows>(table_.rows);
    auto rows = sharedRows_;
    const int columns = table_.columnCount;
    choosing_.start(
        [rows, columns, candidates, options](const std::atomic<bool> &cancelled,
                                             const RVWorkBesideWindow::Progress &) mutable {
            // The flag belongs to the run and is known only inside the task, so it is put into the
            // options here; the lambda is mutable for that reason.
            options.cancelled = &cancelled;
            return RVCSVChooseSettings(*rows, columns, candidates, options);
        },
        [this](RVCSVSettingsChoice &&choice) { applyChosenSettings(choice.settings, choice.dateGuess); });
}

// Takes over the settings as a whole, with the guess of the dates that statusText() reports on,
// and begins the first conversion.
void RVCSVImportPanelController::applyChosenSettings(const RVCSVSettings &settings,
                                                     const std::optional<RVCSVDateGuess> &dateGuess)
{
    settings_ = settings;
    dateGuess_ = dateGuess;
    // Only a mapping that is absent is filled in. One that is present but empty stays empty, so a
    // saved choice to map nothing is respected.
    if (!settings_.transactionTypesMapping)
        settings_.transactionTypesMapping = RVCSVDefaultTransactionTypesMapping();
    if (!settings_.accountingMethodsMapping)
        settings_.accountingMethodsMapping = RVCSVDefaultAccountingMethodsMapping();
    // rebuild() does nothing while choosing_ counts as running, so this call relies on the run
    // being over by the time its answer is delivered.
    rebuild();
    if (settingsChosen)
        settingsChosen();
}

// The static empty map gives the reference something to refer to when there is no matcher.
const RVCSVInstrumentMatcher::Map &RVCSVImportPanelController::symbolMapping() const
{
    static const RVCSVInstrumentMatcher::Map none;
    return matcher_ ? matcher_->symbolMapping() : none;
}

// The portfolio is held weakly, so this is null once the document has let it go. The temporary
// reference ends here: code that uses the pointer across other calls takes its own, as
// importTransactions() does.
RVPortfolio *RVCSVImportPanelController::portfolio() const { return portfolio_.lock().get(); }

// Switches the target and reads its transactions at once, which also settles any pending need to
// read them. existing_ is replaced, not altered, so a conversion still running keeps the set it
// was started with.
void RVCSVImportPanelController::setPortfolio(RVPortfolio *portfolio)
{
    portfolio_ = portfolio;
    existing_ = RVCSVExistingTransactions::readPortfolio(portfolio);
    existingNeedsSetUp_ = false;
    // The import flags are the other portfolio's: the rows are converted again beside the window
    // (the records of a million rows are not compared here).
    if (isConverting() || conversion_)
        rebuild();
}

// Keeps three places in step: the tick in outcomes, the running count, and the copy of the record
// that the table may be showing. An index beyond the conversion changes nothing but still
// refreshes the status.
void RVCSVImportPanelController::setImportFlag(std::size_t record, bool import)
{
    if (Conversion *conversion = conversion_.get(); conversion && record < conversion->outcomes.imports.size()) {
        RVCSVRowConverter::Outcomes &outcomes = conversion->outcomes;
        // The count moves only when the tick really changes. With 10 ticked, clearing one gives 9,
        // and clearing the same one again leaves it at 9.
        if (outcomes.imports[record] != import) {
            outcomes.imports[record] = import;
            outcomes.importCount = import ? outcomes.importCount + 1 : outcomes.importCount - 1;
        }
        // Without this the table would go on reading the old tick from the cache. The index is
        // compared because the slot may hold another record, for instance 2055 where 7 is meant.
        if (!conversion->shown.empty()) {
            auto &slot = conversion->shown[record % Conversion::kShown];
            if (slot.first == record && slot.second)
                slot.second->import = import;
        }
    }
    // The table shows the box itself; the count and Import follow.
    if (statusDidChange)
        statusDidChange();
}

int RVCSVImportPanelController::importCount() const
{
    return conversion_ ? static_cast<int>(conversion_->outcomes.importCount) : 0;
}

// False as soon as the portfolio is gone or no record is ticked. The button's state and the click
// both ask here.
bool RVCSVImportPanelController::canImport() const { return !isChoosingSettings() && portfolio() && importCount() > 0; }

// column is the position of the field in the row, counted from 0, without the status column of the
// table. The cancelling matters twice: rebuild() would return early while a choice runs, and the
// answer of that choice would later overwrite what the user has just set.
void RVCSVImportPanelController::assignFieldToColumn(int tag, int column)
{
    // A new choice of the user ends a choice still running.
    choosing_.cancel();
    settings_.assignFieldToColumn(tag, column);
    // The guess of the dates no longer stands once the user places them.
    if (dateGuess_ && settings_.columnForField(RVCSVField::Date) != dateGuess_->column)
        dateGuess_.reset();
    if (tag == RVCSVField::Instrument && matcher_)
        matcher_->clear();
    rebuild();
}

// QLineEdit reports the end of editing also when it merely loses the focus, so an unchanged text
// returns here instead of converting the whole file again. A format typed by the user ends the
// guess, and with it the remark on day and month in the status.
void RVCSVImportPanelController::setDateFormat(const QString &format)
{
    if (format == settings_.dateFormat)
        return;
    settings_.dateFormat = format;
    dateGuess_.reset();
    rebuild();
}

// Compares first for the same reason as setDateFormat(), as its field sends the same signal.
void RVCSVImportPanelController::setNumberFormatLocale(const QString &locale)
{
    if (locale == settings_.numberFormatLocale)
        return;
    settings_.numberFormatLocale = locale;
    rebuild();
}

// Replaces the mapping as a whole and converts again, even if the sheet hands back what it was
// given.
void RVCSVImportPanelController::setTransactionTypesMapping(const kit::Dictionary &mapping)
{
    settings_.transactionTypesMapping = mapping;
    rebuild();
}

void RVCSVImportPanelController::setAccountingMethodsMapping(const kit::Dictionary &mapping)
{
    settings_.accountingMethodsMapping = mapping;
    rebuild();
}

// Answers looked up under the old mapping are not used again: each rebuild() starts with an empty
// ResolvedInstruments and asks the matcher for every text anew.
void RVCSVImportPanelController::setSymbolMapping(const RVCSVInstrumentMatcher::Map &mapping)
{
    if (matcher_)
        matcher_->setSymbolMapping(mapping);
    rebuild();
}

// The sheet gets a copy of the mapping and reports the edited one through the callback. The weak
// reference covers a panel that has closed by then, in which case the edit is dropped.
void RVCSVImportPanelController::runTransactionTypesSheet()
{
    kit::WeakRef<RVCSVImportPanelController> weak(this);
    RVMappingsSheetController::runSheetWithWindow(
        panel(), settings_.transactionTypesMapping.value_or(kit::Dictionary()), RVCSVTransactionTypeNames(),
        kit::localized("Transaction Type"),
        kit::localized(
            "Below you can assign transaction types to values of the type column. Input lines containing any "
            "other values in the type column will be ignored."),
        [weak](const kit::Dictionary &mapping) {
            if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
                panel->setTransactionTypesMapping(mapping);
        });
}

void RVCSVImportPanelController::runAccountingMethodsSheet()
{
    kit::WeakRef<RVCSVImportPanelController> weak(this);
    RVMappingsSheetController::runSheetWithWindow(
        panel(), settings_.accountingMethodsMapping.value_or(kit::Dictionary()), RVCSVAccountingMethodNames(),
        kit::localized("Accounting Method"),
        kit::localized("Below, you can assign accounting methods to values of the accounting method column (if any is "
                       "assigned)."),
        [weak](const kit::Dictionary &mapping) {
            if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
                panel->setAccountingMethodsMapping(mapping);
        });
}

// Starts from the matcher's present mapping and comes back through setSymbolMapping(), so the
// look-up is repeated with what the user entered.
void RVCSVImportPanelController::runSymbolMappingSheet()
{
    kit::WeakRef<RVCSVImportPanelController> weak(this);
    RVSymbolMappingSheetController::runSheetWithWindow(
        panel(), context_.get(), symbolMapping(), [weak](const RVCSVInstrumentMatcher::Map &mapping) {
            if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
                panel->setSymbolMapping(mapping);
        });
}

// Gathers many changes into one rebuild: fifty notifications in one pass of the event loop post a
// single call. rebuild() clears the flag first thing, even when it then returns early, so a later
// change can post again.
void RVCSVImportPanelController::scheduleRebuild()
{
    if (rebuildScheduled_)
        return;
    rebuildScheduled_ = true;
    kit::WeakRef<RVCSVImportPanelController> weak(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
                panel->rebuild();
        },
        Qt::QueuedConnection);
}

// The instrument texts of the rows, each looked up once, for at most a slice of 20 ms a pass; then the
// conversion.
struct RVCSVImportPanelController::Resolving
{
    // A column of -1 means that no field holds instruments or that there is no matcher; the rows
    // then go straight to the conversion.
    int column = -1;
    // The row at which the next slice goes on.
    std::size_t row = 0;
    std::shared_ptr<ResolvedInstruments> instruments = std::make_shared<ResolvedInstruments>();
    // The keys of the texts looked up (bounded; beyond, the answers' own table says what was).
    QSet<quint64> seen;
};

// Begins the look-up and conversion from the start. conversion_ is left in place, so the table
// keeps showing the earlier records until convertRows() delivers new ones. Changes that arrive
// while this returns early are not lost: existingNeedsSetUp_ stays set for the next call.
void RVCSVImportPanelController::rebuild()
{
    KIT_ASSERT_MAIN_THREAD();
    rebuildScheduled_ = false;
    // A closed panel shows nothing: its records are not made again; nor while it imports (the progress
    // runs passes of the events meanwhile, with the model's changes).
    if (isReading() || choosing_.isRunning() || closed_ || importing_)
        return;
    // The portfolio may have gained transactions (an import, an edit elsewhere).
    if (existingNeedsSetUp_) {
        existing_ = RVCSVExistingTransactions::readPortfolio(portfolio());
        existingNeedsSetUp_ = false;
    }
    // The instruments are looked up here, where the library lives, in slices of the run loop's passes;
    // then the rows are converted beside the window over the answers, the portfolio's transactions and
    // the settings as they are now. A look-up or conversion under way is of settings that are no longer
    // the panel's: the new one replaces it.
    converting_.cancel();
    auto resolving = std::make_shared<Resolving>();
    resolving->column = matcher_ ? settings_.columnForField(RVCSVField::Instrument) : -1;
    // Putting a new object here is what stops an earlier look-up: its pending slice compares its
    // own object with resolving_ and gives up when they differ.
    resolving_ = resolving;
    convertPercent_ = 0;
    // For a small file the whole look-up finishes inside this call, and the conversion has been
    // started when it returns.
    continueResolving();
    if (contentsDidChange)
        contentsDidChange();
}

// Does one slice of the look-up and either posts the next or, at the last row, passes the answers
// to convertRows(). The work is cut up because the matcher belongs to the main thread, where one
// long loop would freeze the window.
void RVCSVImportPanelController::continueResolving()
{
    KIT_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Resolving> resolving = resolving_;
    if (!resolving)
        return;
    const RVCSVRows &rows = table_.rows;
    if (const int column = resolving->column; column >= 0 && matcher_) {
        QElapsedTimer slice;
        slice.start();
        // row is a reference into the shared state, so leaving the loop keeps the position for the
        // next slice.
        for (std::size_t &row = resolving->row; row < rows.size(); ++row) {
            // The clock is read only at every 1024th row, at 1023, 2047 and so on. A slice that
            // stops at row 1023 has not handled that row; the next one starts there with a fresh
            // clock, passes the test and moves on.
            if ((row & 1023) == 1023 && slice.elapsed() >= 20) {
                kit::WeakRef<RVCSVImportPanelController> weak(this);
                QTimer::singleShot(0, QCoreApplication::instance(), [weak, resolving] {
                    // The controller may be gone by the time the timer fires, or a newer rebuild()
                    // or letGo() may have replaced or cleared resolving_; in each case this slice
                    // does nothing.
                    if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock();
                        panel && panel->resolving_ == resolving)
                        panel->continueResolving();
                });
                return;
            }
            // Rows may be shorter than the widest one. A row that ends before the instrument
            // column has no text to look up.
            if (column >= rows.fieldCount(row))
                continue;
            // Each text once: the rows keep a repeated text once, and its key says so.
            const quint64 key = rows.fieldKey(row, column);
            // A key of 0 cannot tell texts apart, so such a field goes on to resolve(), which
            // recognises repeats by the text itself.
            if (key != 0 && resolving->seen.contains(key))
                continue;
            if (key != 0 && resolving->seen.size() < 65536)
                resolving->seen.insert(key);
            resolving->instruments->resolve(rows.field(row, column), *matcher_);
        }
    }
    // Cleared before the conversion starts, since the look-up is over; the local pointer keeps the
    // answers alive for the call.
    resolving_.reset();
    convertRows(resolving);
}

// Starts the conversion over a snapshot: a copy of the settings, and shared rows, answers and
// existing transactions. Edits made while it runs do not reach it; they go through rebuild(),
// which cancels it and starts another.
void RVCSVImportPanelController::convertRows(const std::shared_ptr<Resolving> &resolved)
{
    std::shared_ptr<ResolvedInstruments> instruments = resolved->instruments;
    // The rows shared for chooseSettings() serve again. They are made anew when there are none or
    // when their number differs from the table's.
    if (!sharedRows_ || sharedRows_->size() != table_.rows.size())
        sharedRows_ = std::make_shared<const RVCSVRows>(table_.rows);
    auto rows = sharedRows_;
    std::shared_ptr<const RVCSVExistingTransactions> existing = existing_;
    const RVCSVSettings settings = settings_;
    // The instruments and the portfolio's keys hold model objects: the work and its answer are let go
    // on the main thread, where the model lives. The answer keeps each row's outcome only; its
    // converter makes a record again when the table or the import asks for it.
    converting_.start(
        [rows, instruments, existing, settings](const std::atomic<bool> &cancelled,
                                                const RVWorkBesideWindow::Progress &progress) {
            auto conversion = std::make_shared<Conversion>(rows, instruments, settings);
            // The converter that produces the outcomes is the one kept in the conversion. A record
            // or message made later therefore follows the settings its row was converted with,
            // even when settings_ has moved on.
            conversion->outcomes = conversion->converter.convertRowsCompactly(*rows, instruments.get(), existing.get(),
                                                                              &cancelled, progress);
#if defined(__GLIBC__)
            // The records made and let go one at a time on this worker were taken from its own arena
            // of the allocator, which keeps them: each conversion on another worker would otherwise add
            // its own to the panel's memory. They are given back.
            malloc_trim(0);
#endif
            return conversion;
        },
        [this](std::shared_ptr<Conversion> &&conversion) {
            // The old conversion is replaced in one step, with its ticks and its cache, so boxes
            // the user changed before a rebuild return to what the converter decides.
            conversion_ = std::move(conversion);
            convertPercent_ = 0;
            if (contentsDidChange)
                contentsDidChange();
            // Called after the window has been refreshed, so a listener finds the panel showing
            // the new records.
            if (rowsConverted)
                rowsConverted();
        },
        [this](int percent) {
            convertPercent_ = percent;
            if (statusDidChange)
                statusDidChange();
        });
}

// Imports the ticked records into the portfolio and returns the number of transactions made. 0 is
// also the answer when there is no portfolio, when the settings are not ready and when the user
// cancels; after a cancel the panel stays open.
int RVCSVImportPanelController::importTransactions()
{
    KIT_ASSERT_MAIN_THREAD();
    // Closing the window below makes the controller give up self_, so this reference carries it to
    // the end of the function.
    kit::Ref<RVCSVImportPanelController> keep(this);
    // The panel holds the portfolio weakly; a strong reference keeps it there while the events of
    // a long import are handled.
    kit::Ref<RVPortfolio> target(portfolio());
    if (!target || isChoosingSettings())
        return 0;
    // The import ends the panel. The ticked records are made again from their rows one at a time as the
    // importer asks for them, each let go once its transaction is made; the conversion keeps the rows
    // until the last, the panel lets go of its own before the model grows with them.
    const std::shared_ptr<Conversion> conversion = std::move(conversion_);
    conversion_.reset();
    std::vector<quint32> ticked;
    if (conversion) {
        ticked.reserve(conversion->outcomes.importCount);
        // Fixes the list of records before the import begins. Ticks of yes, no, yes give the list
        // 0 and 2, and the importer's index 1 then stands for record 2.
        for (std::size_t record = 0; record < conversion->outcomes.imports.size(); ++record)
            if (conversion->outcomes.imports[record])
                ticked.push_back(static_cast<quint32>(record));
        conversion->shown = {};
    }
    // The swap moves the rows into a temporary that ends with the statement, so the table is left
    // empty. Its column count is not touched, and saveCurrentSettings() relies on that further
    // down.
    RVCSVRows().swap(table_.rows);
    sharedRows_.reset();
    if (contentsDidChange)
        contentsDidChange();
    RVTransactionImporter importer(target.get());
    // A long import shows its progress after half a second, with Cancel.
    importer.showProgressWithCancel(window());
    // Model changes made by the import itself would otherwise start a rebuild over the emptied
    // table.
    importing_ = true;
    // Without a conversion the list is empty, so there is no index to ask for and the pointer in
    // the lambda is not followed.
    const RVTransactionImporter::Result result =
        importer.importTransactions(ticked.size(), [&](std::size_t index) -> std::optional<RVImportRecord> {
            return conversion->makeRecord(ticked[index]);
        });
    importing_ = false;
    if (result.cancelled) {
        // Taken back: the event's group, which holds only the import, is undone.
        if (kit::UndoManager *undo = context_ ? context_->undoManager() : nullptr; undo && result.leftToCaller)
            undo->undoForGood();
        // Nothing was imported: the panel shows its rows and records again, as before Import.
        table_.rows = conversion ? *conversion->rows : RVCSVRows();
        // Sharing the rows of the conversion again spares convertRows() another copy, as they have
        // the size of the table just restored.
        sharedRows_ = conversion ? conversion->rows : nullptr;
        conversion_ = conversion;
        if (contentsDidChange)
            contentsDidChange();
        // The library and the portfolio are as before; the records are made again all the same.
        scheduleRebuild();
        return 0;
    }
    saveCurrentSettings();
    // Closing leads through the dialog's finished signal to windowWillClose(), which lets the
    // controller go.
    if (QWidget *w = window())
        w->close();
    return static_cast<int>(result.transactions.size());
}

kit::Dictionary RVCSVImportPanelController::dictionaryWithCurrentSettings() const { return settings_.dictionary(); }

// Adds the present settings to the saved list and the symbol mapping to the saved symbols, for
// later files to start from.
void RVCSVImportPanelController::saveCurrentSettings()
{
    // Settings still being chosen are none to keep; rows still being converted do not matter here.
    if (table_.columnCount == 0 || isReading() || choosing_.isRunning())
        return;
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // The defaults hold the list as one value, so it is read, extended and written back whole.
    defaults.setObjectForKey(kit::Value(RVCSVSettingsByAdding(defaults.arrayForKey(RVImportSettingsDefaultsKey),
                                                              dictionaryWithCurrentSettings())),
                             RVImportSettingsDefaultsKey);
    const kit::Dictionary symbols =
        RVCSVSymbolsByAddingMapping(defaults.dictionaryForKey(RVSymbolsByExternalSymbolsDefaultsKey), symbolMapping());
    // An empty result is not written, so it cannot replace the value stored under this key.
    if (!symbols.isEmpty())
        defaults.setObjectForKey(kit::Value(symbols), RVSymbolsByExternalSymbolsDefaultsKey);
}

// The first state that applies gives the text. Errors stand at the top because a file that could
// not be read, or has a problem as a table, stays that way whatever else goes on.
QString RVCSVImportPanelController::statusText() const
{
    if (!readError_.isEmpty())
        return readError_;
    if (table_.problem != RVCSVTableProblem::None)
        return RVCSVTableProblemDescription(table_.problem);
    if (isReading())
        return kit::format(kit::localized("Reading the file… %d %%"), readPercent_);
    // The percent is 0 while the instruments are still being looked up, and the text then goes
    // without a number instead of standing at 0 %.
    if (isConverting())
        return convertPercent_ > 0 ? kit::format(kit::localized("Converting the rows… %d %%"), convertPercent_)
                                   : kit::localized("Converting the rows…");
    if (isChoosingSettings())
        return kit::localized("Reading the file…");
    // The three numbers are the records made, the rows of the file and the ticked records, for
    // example 980 of 1000 rows with 950 to import. The first two differ by the rows that gave no
    // record.
    QString text = kit::format(kit::localized("%d of %d rows converted; %d transactions to import."),
                               static_cast<int>(results().size()), static_cast<int>(table_.rows.size()), importCount());
    // Dates that read with either the day or the month first: which one was taken.
    if (dateGuess_ && dateGuess_->ambiguousOrder && dateGuess_->format == settings_.dateFormat) {
        // A file whose days all lie between 1 and 12, such as 03/04/2021, fits both orders, so the
        // user is told which was taken. The remark goes away once another format is in force.
        const bool dayFirst = RVCSVDayMonthOrderOfPattern(dateGuess_->format) == RVCSVDayMonthOrder::DayFirst;
        text += u' ';
        text += kit::format(dayFirst ? kit::localized("Dates are read day first (“%@”); every date of the file would "
                                                      "also read month first.")
                                     : kit::localized("Dates are read month first (“%@”); every date of the file would "
                                                      "also read day first."),
                            dateGuess_->format);
    }
    return text;
}

QString RVCSVImportPanelController::numberStyleText() const
{
    return kit::format(kit::localized("Numbers read as %@"), RVCSVNumberStyleSample(settings_.numberFormatLocale));
}

// Makes the dialog at the first call and returns the same one afterwards. It is const for its
// callers, and the cast lets it store the window it has made.
QDialog *RVCSVImportPanelController::panel() const
{
    if (!window()) {
        auto *self = const_cast<RVCSVImportPanelController *>(this);
        auto *dialog = new QDialog(panelParent_);
        dialog->setObjectName(QStringLiteral("RVCSVImportPanel"));
        dialog->setWindowTitle(kit::format(kit::localized("Import “%@”"), QFileInfo(path_).fileName()));
        KIT_ASSERT_MSG(static_cast<bool>(panelBuilder()),
                       "registerCSVImportInterface() must run before the panel opens");
        // The builder runs before setWindow(), so window() is still null during it. Code reached
        // from the builder must not call panel(), which would start a second dialog.
        panelBuilder()(*self, *dialog);
        self->setWindow(dialog);
        // Closing by any route a QDialog reports as finished ends here, Cancel and the close after
        // an import included. The raw pointer holds because the destructor cuts the window's
        // signals.
        QObject::connect(dialog, &QDialog::finished, dialog, [self] { self->windowWillClose(); });
        // The controller's destructor disconnects the window first, so this runs only while the
        // controller lives.
        QObject::connect(dialog, &QObject::destroyed, [self] { self->windowWasDestroyed(); });
    }
    return static_cast<QDialog *>(window());
}

// Saves the settings and releases the controller. self_ is empty once the panel has been let go,
// so a second close does no more than mark it closed.
void RVCSVImportPanelController::windowWillClose()
{
    RVWindowController::windowWillClose();
    closed_ = true;
    if (!self_)
        return;
    saveCurrentSettings();
    letGo();
}

// Reached when the dialog is destroyed, for instance together with its parent window. The settings
// are not saved on this path.
void RVCSVImportPanelController::windowWasDestroyed()
{
    closed_ = true;
    letGo();
}

// Ends whatever is running, stops watching the model and gives up the controller's hold on itself.
// A second call finds nothing left to end.
void RVCSVImportPanelController::letGo()
{
    reading_.cancel();
    resolving_.reset();
    converting_.cancel();
    choosing_.cancel();
    if (contextObserver_) {
        kit::NotificationCenter::defaultCenter().removeObservation(contextObserver_);
        // Cleared so that the destructor does not remove the same observation again.
        contextObserver_ = {};
    }
    // Let go at the next pass: the closing event may still be using the panel.
    kit::Ref<RVCSVImportPanelController> keep = std::move(self_);
    // The lambda does nothing but carry the reference. When the event loop has run and dropped it,
    // the last hold may go with it, and the destructor then runs outside the closing event.
    if (keep)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [keep] {}, Qt::QueuedConnection);
}

// ---- The window ----

namespace {

// The rows of the file: a status column, then one column per field position.
class PreviewModel : public QAbstractTableModel
{
public:
    PreviewModel(RVCSVImportPanelController &owner, QObject *parent) : QAbstractTableModel(parent), weak_(&owner) { }

    // Resets the whole model instead of reporting single changes, as a new table or conversion can
    // alter every cell; a view gives up its selection in return.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex &parent) const override
    {
        const kit::Ref<RVCSVImportPanelController> owner = weak_.lock();
        return parent.isValid() || !owner ? 0 : static_cast<int>(owner->table().rows.size());
    }
    // One more than the fields, for the status column: five fields give six columns. Without a
    // table the answer is 0, so the status column does not stand there alone.
    int columnCount(const QModelIndex &parent) const override
    {
        const kit::Ref<RVCSVImportPanelController> owner = weak_.lock();
        return parent.isValid() || !owner || owner->table().columnCount == 0 ? 0 : owner->table().columnCount + 1;
    }
    // Only the status column gets a title, a blank one. The field shown over each other column
    // comes from its pop-up header cell.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
            return QStringLiteral(" ");
        return {};
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const kit::Ref<RVCSVImportPanelController> owner = weak_.lock();
        // The rows can shrink to none while the view still holds an index, as when an import
        // empties the table, so the row is checked against the present count.
        if (!index.isValid() || !owner || index.row() >= rowCount({}))
            return {};
        const RVCSVImportPanelController &panel = *owner;
        const int row = index.row();
        if (index.column() == 0) {
            // The cheap test comes first. The message itself is composed from the row only when a
            // tooltip or an accessible text is asked for.
            if (panel.errors().count(row) == 0)
                return {};
            if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
                return panel.errors().at(row);
            if (role == Qt::DecorationRole) {
                // Loaded once and shared by all rows, since this role is asked for at every
                // repaint.
                static const QIcon icon(
                    kit::Bundle::main().pathForResource(QStringLiteral("error_triangle"), QStringLiteral("png")));
                return icon;
            }
            return {};
        }
        if (role != Qt::DisplayRole)
            return {};
        const RVCSVRows &rows = panel.table().rows;
        // Column 1 shows field 0. A row with fewer fields than the table has columns leaves its
        // last cells blank.
        const int position = index.column() - 1;
        return position < rows.fieldCount(static_cast<std::size_t>(row))
            ? QVariant(rows.field(static_cast<std::size_t>(row), position))
            : QVariant();
    }

private:
    // The window may outlive its controller for a moment: a model without it shows nothing.
    kit::WeakRef<RVCSVImportPanelController> weak_;
};

// The header cells send their action here: the panel's window controller may not be in the chain.
class HeaderTarget : public QObject, public kit::Responder
{
public:
    // A child of the window that outlives neither it nor its cells' menu; it holds the panel
    // weakly and ignores senders that are not header cells. The status column shifts the count by
    // one, so a choice in column 3 of the table assigns field position 2.
    HeaderTarget(RVCSVImportPanelController &owner, QObject *parent) : QObject(parent)
    {
        kit::WeakRef<RVCSVImportPanelController> weak(&owner);
        addAction(QStringLiteral("typeAssignedToColumn:"), [weak](QObject *sender) {
            const kit::Ref<RVCSVImportPanelController> panel = weak.lock();
            const auto *cell = qobject_cast<RVPopUpTableHeaderCell *>(sender);
            if (panel && cell)
                panel->assignFieldToColumn(cell->tag(), cell->column() - 1);
        });
    }
};

} // namespace

namespace {

// The panel's widgets, for the sections that build them, the refresh that shows the panel's state
// in them and the connections that hand their edits to the panel.
struct CSVPanelParts
{
    // The widgets are plain pointers owned by the window through their parents, and the struct is
    // copied into the hooks and connections. Such a copy may be used only while the window lives.
    // The menu controller is no widget, so a counted reference keeps it alive with the copies.
    QTableView *preview = nullptr;
    RVPopUpTableHeaderView *header = nullptr;
    PreviewModel *previewModel = nullptr;
    QTableView *results = nullptr;
    RVImportRecordsModel *resultsModel = nullptr;
    QLabel *status = nullptr;
    QProgressBar *busy = nullptr;
    QLineEdit *dateFormat = nullptr;
    QLineEdit *locale = nullptr;
    QLabel *numberStyle = nullptr;
    QPushButton *types = nullptr;
    QPushButton *methods = nullptr;
    QPushButton *symbols = nullptr;
    kit::PopUpButton *portfolios = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *import = nullptr;
    QMenu *fieldMenu = nullptr;
    HeaderTarget *headerTarget = nullptr;
    kit::Ref<RVPortfolioPopUpButtonMenuController> menuController;
};

// The file's rows (a field pop-up in each column's header) over the transactions they make.
void buildTables(RVCSVImportPanelController &owner, QDialog &window, QVBoxLayout *layout, CSVPanelParts &parts)
{
    auto *splitter = new QSplitter(Qt::Vertical, &window);
    auto *preview = new QTableView(splitter);
    preview->setObjectName(QStringLiteral("csvTableView"));
    preview->setAccessibleName(kit::localized("Rows of the file"));
    auto *header = new RVPopUpTableHeaderView(preview);
    preview->setHorizontalHeader(header);
    // The model belongs to its view and goes away with it, as does the model of the results below.
    auto *previewModel = new PreviewModel(owner, preview);
    preview->setModel(previewModel);
    preview->verticalHeader()->hide();
    preview->verticalHeader()->setDefaultSectionSize(preview->fontMetrics().height() + 6);
    QFont small = preview->font();
    small.setPixelSize(11);
    preview->setFont(small);

    auto *results = new QTableView(splitter);
    results->setObjectName(QStringLiteral("results"));
    results->setAccessibleName(kit::localized("Transactions to import"));
    kit::WeakRef<RVCSVImportPanelController> weakOwner(&owner);
    RVImportRecordsModel::Presentation presentation;
    auto numbers = std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
    // Trailing zeros are dropped and at most eight decimals are shown: 12.50 reads 12.5. The
    // number is passed as text, so it does not go through a double on its way.
    numbers->setMinimumFractionDigits(0);
    numbers->setMaximumFractionDigits(8);
    presentation.formatNumber = [numbers](const kit::Decimal &number) {
        return numbers->stringFromDecimalText(number.toStdString());
    };
    // The model gets callbacks in place of records: the count, a record to show, and what to do
    // when a box is ticked. A million rows thus need no list of finished records, and a panel that
    // has gone answers with a count of 0 and null.
    auto *resultsModel =
        new RVImportRecordsModel({[weakOwner]() -> std::size_t {
                                      const kit::Ref<RVCSVImportPanelController> panel = weakOwner.lock();
                                      return panel ? panel->results().size() : 0;
                                  },
                                  [weakOwner](std::size_t record) -> const RVImportRecord * {
                                      const kit::Ref<RVCSVImportPanelController> panel = weakOwner.lock();
                                      return panel ? panel->recordForDisplay(record) : nullptr;
                                  },
                                  [weakOwner](std::size_t record, bool import) {
                                      if (const kit::Ref<RVCSVImportPanelController> panel = weakOwner.lock())
                                          panel->setImportFlag(record, import);
                                  },
                                  // The rows in the file's order.
                                  nullptr},
                                 std::move(presentation), results);
    results->setModel(resultsModel);
    results->verticalHeader()->hide();
    results->verticalHeader()->setDefaultSectionSize(results->fontMetrics().height() + 8);
    results->setSelectionBehavior(QAbstractItemView::SelectRows);
    results->horizontalHeader()->setStretchLastSection(true);
    // Adding the views in this order puts the rows of the file on top and the transactions under
    // them.
    splitter->addWidget(preview);
    splitter->addWidget(results);
    layout->addWidget(splitter, 1);

    parts.preview = preview;
    parts.header = header;
    parts.previewModel = previewModel;
    parts.results = results;
    parts.resultsModel = resultsModel;
}

// What the panel is doing, with a busy bar while it reads or converts.
void buildStatusRow(QDialog &window, QVBoxLayout *layout, CSVPanelParts &parts)
{
    auto *status = new QLabel(&window);
    status->setObjectName(QStringLiteral("status"));
    // The text can contain a date format or an error message; as plain text, its characters are
    // shown as they are and not read as markup.
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    auto *busy = new QProgressBar(&window);
    busy->setObjectName(QStringLiteral("progress"));
    // An empty range makes QProgressBar show a moving bar without a value. The percent appears in
    // the status text instead.
    busy->setRange(0, 0);
    busy->setMaximumWidth(160);
    busy->setAccessibleName(kit::localized("Reading the file…"));
    auto *statusRow = new QHBoxLayout();
    statusRow->addWidget(status, 1);
    statusRow->addWidget(busy);
    layout->addLayout(statusRow);
    parts.status = status;
    parts.busy = busy;
}

// Settings: the formats and the mapping sheets.
void buildSettingsRow(QDialog &window, QVBoxLayout *layout, CSVPanelParts &parts)
{
    auto *settingsRow = new QHBoxLayout();
    auto *dateFormat = new QLineEdit(&window);
    dateFormat->setObjectName(QStringLiteral("DateFormat"));
    dateFormat->setAccessibleName(kit::localized("Date format"));
    auto *dateLabel = new QLabel(kit::localized("Date format:"), &window);
    dateLabel->setBuddy(dateFormat);
    auto *locale = new QLineEdit(&window);
    locale->setObjectName(QStringLiteral("NumberFormatLocale"));
    locale->setAccessibleName(kit::localized("Number locale"));
    locale->setMaximumWidth(90);
    auto *localeLabel = new QLabel(kit::localized("Number locale:"), &window);
    localeLabel->setBuddy(locale);
    // Left empty here; showStatus() fills it with a sample of how numbers are read under the
    // current locale.
    auto *numberStyle = new QLabel(&window);
    numberStyle->setObjectName(QStringLiteral("numberStyle"));
    numberStyle->setTextFormat(Qt::PlainText);
    auto *types = new QPushButton(kit::localized("Transaction Types…"), &window);
    types->setObjectName(QStringLiteral("typesButton"));
    auto *methods = new QPushButton(kit::localized("Accounting Methods…"), &window);
    methods->setObjectName(QStringLiteral("methodsButton"));
    auto *symbols = new QPushButton(kit::localized("Instruments…"), &window);
    symbols->setObjectName(QStringLiteral("symbolsButton"));
    settingsRow->addWidget(dateLabel);
    settingsRow->addWidget(dateFormat, 1);
    settingsRow->addWidget(localeLabel);
    settingsRow->addWidget(locale);
    settingsRow->addWidget(numberStyle);
    settingsRow->addWidget(types);
    settingsRow->addWidget(methods);
    settingsRow->addWidget(symbols);
    layout->addLayout(settingsRow);
    parts.dateFormat = dateFormat;
    parts.locale = locale;
    parts.numberStyle = numberStyle;
    parts.types = types;
    parts.methods = methods;
    parts.symbols = symbols;
}

// The target portfolio (a pop-up of the document's portfolios) and the buttons.
void buildBottomRow(RVCSVImportPanelController &owner, QDialog &window, QVBoxLayout *layout, CSVPanelParts &parts)
{
    auto *bottom = new QHBoxLayout();
    auto *portfolioLabel = new QLabel(kit::localized("Import into:"), &window);
    auto *portfolios = new kit::PopUpButton(&window);
    portfolios->setObjectName(QStringLiteral("portfolio"));
    portfolios->setAccessibleName(kit::localized("Portfolio"));
    portfolios->setMinimumWidth(220);
    portfolioLabel->setBuddy(portfolios);
    auto *cancel = new QPushButton(kit::localized("Cancel"), &window);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *import = new QPushButton(kit::localized("Import"), &window);
    import->setObjectName(QStringLiteral("importButton"));
    import->setDefault(true);
    bottom->addWidget(portfolioLabel);
    bottom->addWidget(portfolios);
    bottom->addStretch(1);
    bottom->addWidget(cancel);
    bottom->addWidget(import);
    layout->addLayout(bottom);

    auto menuController = kit::make<RVPortfolioPopUpButtonMenuController>();
    // The context starts as null and is set only if the document is an RVDocument, so the menu has
    // no context to list from otherwise.
    menuController->setManagedObjectContext(nullptr);
    if (const kit::Ref<kit::Object> document = owner.document()) {
        if (auto *database = dynamic_cast<RVDocument *>(document.get()))
            menuController->setManagedObjectContext(database->managedObjectContext());
    }
    menuController->setPopUpButton(portfolios);
    menuController->buildMenu();
    // The selection follows the building of the menu, which supplies the items to select from.
    // connectControls() starts to observe it later, so this first selection does not call
    // setPortfolio().
    menuController->setSelectedRepresentedObject(kit::Value(owner.portfolio()));
    parts.portfolios = portfolios;
    parts.cancel = cancel;
    parts.import = import;
    parts.menuController = menuController;
}

// The field menu given to every column header: a field another column shows is disabled.
void buildFieldMenu(RVCSVImportPanelController &owner, QDialog &window, CSVPanelParts &parts)
{
    // One menu serves all columns. showPanel() gives it to each header cell, and the cell keeps
    // the tag that is selected for its column.
    auto *fieldMenu = new QMenu(&window);
    fieldMenu->setObjectName(QStringLiteral("fieldMenu"));
    for (const FieldItem &item : kFieldItems) {
        QAction *action = fieldMenu->addAction(kit::localized(item.title));
        kit::setTag(action, item.tag);
    }
    parts.headerTarget = new HeaderTarget(owner, &window);
    // Starts at column 1, as the status column has no field. It asks for existing cells only, so
    // checking the menu does not create any.
    auto cellsShowing = [header = parts.header, &owner](int tag) {
        for (int column = 1; column <= owner.table().columnCount; ++column) {
            if (const RVPopUpTableHeaderCell *cell = header->existingCell(column); cell && cell->tag() == tag)
                return true;
        }
        return false;
    };
    // Worked out each time the menu opens, since any assignment changes which fields are taken.
    // Ignore stays enabled, as many columns may have it; the field already chosen for the column
    // itself is disabled like the others in use.
    QObject::connect(fieldMenu, &QMenu::aboutToShow, fieldMenu, [fieldMenu, cellsShowing] {
        for (QAction *action : fieldMenu->actions()) {
            const int tag = kit::tag(action);
            action->setEnabled(tag == RVCSVField::None || !cellsShowing(tag));
        }
    });
    parts.fieldMenu = fieldMenu;
}

// Shows what the panel is doing: the status, the busy bar, the settings' texts, Import; the controls
// wait while the settings are chosen or the rows converted.
void showStatus(RVCSVImportPanelController &panel, const CSVPanelParts &parts)
{
    // Runs for each percent of progress as well as after every change, so it touches only the
    // controls and leaves the tables alone.
    const int columns = panel.table().columnCount;
    const bool choosing = panel.isChoosingSettings();
    const bool hasTable = columns > 0;
    parts.busy->setVisible(choosing);
    parts.status->setText(panel.statusText());
    for (QWidget *control :
         std::initializer_list<QWidget *>{parts.dateFormat, parts.locale, parts.types, parts.methods, parts.symbols})
        control->setEnabled(hasTable && !choosing);
    // A field being edited is left as it is; a progress report would otherwise replace half-typed
    // text with the old setting.
    if (!parts.dateFormat->hasFocus())
        parts.dateFormat->setText(panel.settings().dateFormat);
    if (!parts.locale->hasFocus())
        parts.locale->setText(panel.settings().numberFormatLocale);
    parts.numberStyle->setText(panel.numberStyleText());
    parts.import->setEnabled(panel.canImport());
}

// Shows the panel's state: the rows and their header cells, the transactions, and the status.
void showPanel(RVCSVImportPanelController &panel, const CSVPanelParts &parts)
{
    const int columns = panel.table().columnCount;
    const bool firstLayout = parts.previewModel->columnCount({}) != (columns == 0 ? 0 : columns + 1);
    // The models are reset first because the header's sections follow the columns of the model,
    // and the loop below sets up a cell for each of them.
    parts.previewModel->reload();
    parts.resultsModel->reload();
    parts.results->resizeColumnsToContents();
    for (int column = 1; column <= columns; ++column) {
        RVPopUpTableHeaderCell *cell = parts.header->cell(column);
        cell->setMenu(parts.fieldMenu);
        cell->setAction(QStringLiteral("typeAssignedToColumn:"));
        cell->setTarget(parts.headerTarget);
        // The settings lead from a field to its column, so the way back is a search over all
        // fields. With the date at position 2, the cell of column 3 selects Date; a column that no
        // field points to stays on Ignore.
        int tag = RVCSVField::None;
        for (int field = 0; field < RVCSVField::SlotCount; ++field) {
            if (panel.settings().columnForField(field) == column - 1)
                tag = field;
        }
        cell->setSelectedTag(tag);
        if (firstLayout)
            parts.preview->setColumnWidth(column, 80);
    }
    // Section 0 exists only once the table has columns, so its narrow fixed width for the icon
    // cannot be set before.
    if (columns > 0) {
        parts.preview->setColumnWidth(0, 18);
        parts.header->setSectionResizeMode(0, QHeaderView::Fixed);
    }
    // The cells' tags changed without the model knowing, so the header is told to repaint.
    parts.header->viewport()->update();
    showStatus(panel, parts);
}

// The controls' edits and clicks go to the panel (while it lives).
void connectControls(RVCSVImportPanelController &owner, QDialog &window, const CSVPanelParts &parts)
{
    kit::WeakRef<RVCSVImportPanelController> weak(&owner);
    // A selection that is no portfolio casts to null and clears the panel's target, which turns
    // Import off. The lambda holds the menu controller itself, as it reads the selection from it
    // and not from the change.
    kit::keepWith(&window,
                  parts.menuController->observe(u"selectedRepresentedObject", kit::ObservingNew, nullptr,
                                                [weak, menuController = parts.menuController](const kit::Change &) {
                                                    if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
                                                        panel->setPortfolio(dynamic_cast<RVPortfolio *>(
                                                            menuController->selectedRepresentedObject().toObject()));
                                                }));
    QObject::connect(parts.dateFormat, &QLineEdit::editingFinished, &window, [weak, dateFormat = parts.dateFormat] {
        if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
            panel->setDateFormat(dateFormat->text());
    });
    // The locale is trimmed, so a stray space does not count as a new locale and set off a
    // conversion. The date format above is handed over exactly as typed, spaces included.
    QObject::connect(parts.locale, &QLineEdit::editingFinished, &window, [weak, locale = parts.locale] {
        if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
            panel->setNumberFormatLocale(locale->text().trimmed());
    });
    QObject::connect(parts.types, &QPushButton::clicked, &window, [weak] {
        if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
            panel->runTransactionTypesSheet();
    });
    QObject::connect(parts.methods, &QPushButton::clicked, &window, [weak] {
        if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
            panel->runAccountingMethodsSheet();
    });
    QObject::connect(parts.symbols, &QPushButton::clicked, &window, [weak] {
        if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
            panel->runSymbolMappingSheet();
    });
    // Rejecting the dialog takes the same path as any other close, so the settings are saved after
    // Cancel as well.
    QObject::connect(parts.cancel, &QPushButton::clicked, &window, &QDialog::reject);
    QObject::connect(parts.import, &QPushButton::clicked, &window, [weak] {
        // Asked again at the click, since the button shows the state of the last refresh and the
        // portfolio may have gone since. The reference held here lasts through the import.
        if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock(); panel && panel->canImport())
            panel->importTransactions();
    });
}

} // namespace

// Builds the contents of the dialog from top to bottom, then ties the hooks and controls to the
// panel. It is called through panelBuilder() while the controller does not yet know its window.
void buildCSVImportPanel(RVCSVImportPanelController &owner, QDialog &window)
{
    window.resize(1000, 640);
    auto *layout = new QVBoxLayout(&window);

    auto *fileLabel = new QLabel(&window);
    fileLabel->setObjectName(QStringLiteral("fileLabel"));
    fileLabel->setTextFormat(Qt::PlainText);
    fileLabel->setText(kit::format(kit::localized("Rows of “%@”: choose the field of each column in its header."),
                                   QFileInfo(owner.path()).fileName()));
    layout->addWidget(fileLabel);

    // Filled by the sections in turn. buildFieldMenu() copies the header pointer into its menu
    // check, so it has to come after buildTables(), and connectControls() needs the parts of all
    // sections.
    CSVPanelParts parts;
    buildTables(owner, window, layout, parts);
    buildStatusRow(window, layout, parts);
    buildSettingsRow(window, layout, parts);
    buildBottomRow(owner, window, layout, parts);
    buildFieldMenu(owner, window, parts);

    kit::WeakRef<RVCSVImportPanelController> weak(&owner);
    // The hooks belong to the controller and therefore hold it weakly; a strong reference would
    // form a cycle that keeps it alive.
    owner.contentsDidChange = [weak, parts] {
        if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
            showPanel(*panel, parts);
    };
    owner.statusDidChange = [weak, parts] {
        if (const kit::Ref<RVCSVImportPanelController> panel = weak.lock())
            showStatus(*panel, parts);
    };
    // The first showing, which also catches up with whatever the panel has learned before its
    // window was made.
    owner.contentsDidChange();
    connectControls(owner, window, parts);
}

// Makes the panel usable by storing its builder and registering the mapping sheets. It has to run
// before the first call of panel(), which asserts that a builder is there.
void registerCSVImportInterface()
{
    panelBuilder() = buildCSVImportPanel;
    registerCSVImportSheets();
}
