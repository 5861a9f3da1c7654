/*
 * Shows one instrument's historical quotes in an editable table and writes them back on save. The
 * panel works on copies: edits, additions and removals change only these, and save() hands the
 * instrument a sorted list. Changes to the list of rows run between willChangeQuotes() and
 * didChangeQuotes(), which refills the table, while a cell edit refills its own row. Each edit
 * registers its reverse with the undo manager, and a new list from the instrument clears that
 * history. The controller keeps itself alive while its window is open, and closing the window
 * saves what is unsaved.
 */
#include "RVHistoricalQuotesPanelController.h"

#include "gui/ControlExtensions.h"
#include "gui/RVFormatterController.h"

#include "app/RVAppDelegate.h"

#include "model/RVQuoteClient.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/DateFormatter.h"
#include "kit/RunLoop.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"
#include "kit/ui/WindowPlacement.h"
#include "kit/ui/WindowState.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The order is relied on: the title and identifier tables run parallel to it, and fillRow()
// reaches the five prices by counting on from CloseColumn.
enum Column {
    DateColumn,
    CloseColumn,
    AdjustedCloseColumn,
    OpenColumn,
    HighColumn,
    LowColumn,
    VolumeColumn,
    OpenInterestColumn,
    ColumnCount
};

const char *const kColumnTitles[ColumnCount] = {"Date", "Close", "Adj. Close", "Open",
                                                "High", "Low",   "Volume",     "Open Interest"};
const char *const kColumnIdentifiers[ColumnCount] = {"date", "close", "adjustedClose", "open",
                                                     "high", "low",   "volume",        "openInterest"};

RVHistoricalQuotesPanelController::Confirmation &reloadConfirmation()
{
    static RVHistoricalQuotesPanelController::Confirmation confirmation;
    return confirmation;
}

// Plain pointers that own nothing: a controller adds itself when constructed and takes itself out
// when destroyed.
std::vector<RVHistoricalQuotesPanelController *> &panels()
{
    static std::vector<RVHistoricalQuotesPanelController *> list;
    return list;
}

// Makes a separate quote with the same values, so that editing one leaves the other unchanged.
// Copies are taken on the way in from the instrument and again on the way out in save().
kit::Ref<RVHistoricalQuote> copyOf(const RVHistoricalQuote &quote)
{
    auto copy = kit::make<RVHistoricalQuote>();
    copy->setDate(quote.date());
    copy->setClose(quote.close());
    copy->setAdjustedClose(quote.adjustedClose());
    copy->setOpen(quote.open());
    copy->setHigh(quote.high());
    copy->setLow(quote.low());
    copy->setVolume(quote.volume());
    copy->setOpenInterest(quote.openInterest());
    return copy;
}

// A day as every other view shows dates ("Mar 5, 2024", the shared date formatter).
QString dateText(const std::optional<kit::Date> &date)
{
    if (!date)
        return QString();
    // The local calendar day is taken first and noon put on it, so a small time shift in
    // formatting cannot move it to the day before or after.
    const kit::Date day = kit::Date::fromQDateTime(QDateTime(date->toQDateTime().toLocalTime().date(), QTime(12, 0)));
    return RVFormatterController::sharedInstance().dateFormatter()->stringFromDate(day);
}

// A typed day: the shown form, "2024-03-05", or the user's short or long form, read strictly (a
// lenient reading would take "31.02.2024" for some other day); the day at local midnight. Empty text
// is no date.
std::optional<kit::Date> dateFromText(const QString &text, bool *ok)
{
    *ok = true;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QDate day = QDate::fromString(trimmed, Qt::ISODate);
    using Style = kit::DateFormatter::Style;
    for (const Style style : {Style::Medium, Style::Short, Style::Long}) {
        if (day.isValid())
            break;
        const kit::DateFormatter reader(style, Style::None);
        if (const std::optional<kit::Date> date = reader.dateFromString(trimmed))
            day = date->toQDateTime().toLocalTime().date();
    }
    // The range catches short years: "0024-03-05" is a valid ISO date in the year 24 and is
    // refused here. With ok false the empty result means unreadable; with ok true it means no
    // date.
    if (!day.isValid() || day.year() < 1800 || day.year() > 2200) {
        *ok = false;
        return std::nullopt;
    }
    return kit::Date::fromQDateTime(QDateTime(day, QTime(0, 0)));
}

int priceDigits()
{
    const qint64 digits = kit::UserDefaults::standard().integerForKey(QStringLiteral("PriceMinimumFractionDigits"));
    return int(std::clamp<qint64>(digits, 0, 8));
}

// Reads a number in the user's locale first and in the C locale if that fails, so under a French
// locale "12,5" and "12.5" both give 12.5. Infinity and NaN are refused, and the returned value
// counts only if ok is true.
double numberFromText(const QString &text, bool *ok)
{
    const QString trimmed = text.trimmed();
    double value = QLocale().toDouble(trimmed, ok);
    if (!*ok)
        value = QLocale::c().toDouble(trimmed, ok);
    if (*ok && !std::isfinite(value))
        *ok = false;
    return value;
}

class PanelWindow : public QWidget
{
public:
    explicit PanelWindow(RVHistoricalQuotesPanelController *controller)
        : QWidget(nullptr, Qt::Window), controller_(controller)
    { }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // The controller saves and lets go here, while the window and table still exist; the
        // window itself is deleted later from the event loop.
        if (auto self = controller_.lock())
            self->windowWillClose();
        event->accept();
        deleteLater();
    }

private:
    kit::WeakRef<RVHistoricalQuotesPanelController> controller_;
};

} // namespace

KIT_CLASS(RVHistoricalQuotesPanelController, kit::Object) { }

void RVHistoricalQuotesPanelController::setReloadConfirmation(Confirmation confirmation)
{
    reloadConfirmation() = std::move(confirmation);
}

std::vector<RVHistoricalQuotesPanelController *> RVHistoricalQuotesPanelController::openPanels() { return panels(); }

// Opens a panel for an instrument, or returns null without one. The controller holds a reference
// to itself, so the returned pointer stays valid while the window is open; a caller that needs it
// longer must hold a reference.
RVHistoricalQuotesPanelController *RVHistoricalQuotesPanelController::runWithInstrument(RVQuoteClient *instrument)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!instrument)
        return nullptr;
    auto controller = kit::make<RVHistoricalQuotesPanelController>(instrument);
    controller->self_ = controller;
    kit::placeWindow(controller->window_, kit::WindowState::sharedInstance()->mainWindow());
    controller->window_->show();
    controller->window_->raise();
    return controller.get();
}

RVHistoricalQuotesPanelController::RVHistoricalQuotesPanelController(RVQuoteClient *instrument)
    : instrument_(instrument)
{
    // Groups are opened and closed by hand around each user action, so one addition, removal, cell
    // edit or revert is one undo step.
    undoManager_.setGroupsByEvent(false);
    build();
    kit::WeakRef<RVHistoricalQuotesPanelController> weak(this);
    historyObservation_ =
        instrument_->observe(u"historicalQuotes", kit::ObservingNew, this, [weak](const kit::Change &) {
            // A new list from the instrument replaces the working copies, unsaved edits included.
            // The undo history goes with them, since its steps refer to the old copies and their
            // positions.
            if (auto self = weak.lock()) {
                self->copyHistoricalQuotes();
                self->undoManager_.removeAllActions();
            }
        });
    copyHistoricalQuotes();
    panels().push_back(this);
}

RVHistoricalQuotesPanelController::~RVHistoricalQuotesPanelController()
{
    historyObservation_.invalidate();
    auto &list = panels();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    delete window_.data();
}

void RVHistoricalQuotesPanelController::build()
{
    auto *window = new PanelWindow(this);
    window->setObjectName(QStringLiteral("historicalQuotesPanel"));
    window->setWindowTitle(
        kit::localized("Historical Quotes for %@").replace(QStringLiteral("%@"), instrument_->symbol()));
    window->resize(720, 440);
    closeWindowWithKeyboard(window);
    auto *layout = new QVBoxLayout(window);
    auto *table = new QTableWidget(0, ColumnCount, window);
    table->setObjectName(QStringLiteral("historicalQuotes"));
    table->setAccessibleName(kit::localized("Historical Quotes"));
    QStringList titles;
    for (const char *title : kColumnTitles)
        titles << kit::localized(title);
    table->setHorizontalHeaderLabels(titles);
    for (int column = 0; column < ColumnCount; ++column)
        table->horizontalHeaderItem(column)->setData(Qt::UserRole, QString::fromLatin1(kColumnIdentifiers[column]));
    table->setColumnHidden(OpenInterestColumn, true);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Every shown column fits the window's width.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setMinimumSectionSize(70);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    layout->addWidget(table);

    auto *buttons = new QHBoxLayout();
    const struct
    {
        const char *name;
        const char *title;
        void (RVHistoricalQuotesPanelController::*action)();
    } actions[] = {
        {"addHistoricalQuote", "Add", &RVHistoricalQuotesPanelController::addHistoricalQuote},
        {"removeHistoricalQuote", "Remove", &RVHistoricalQuotesPanelController::removeHistoricalQuote},
        {"updateQuotes", "Update", &RVHistoricalQuotesPanelController::updateQuotes},
        {"reloadQuotes", "Reload", &RVHistoricalQuotesPanelController::reloadQuotes},
        {"revert", "Revert", &RVHistoricalQuotesPanelController::revert},
        {"save", "Save", &RVHistoricalQuotesPanelController::save},
    };
    for (const auto &entry : actions) {
        if (QByteArrayView(entry.name) == "updateQuotes" || QByteArrayView(entry.name) == "revert")
            buttons->addStretch(1);
        auto *button = new QPushButton(kit::localized(entry.title), window);
        button->setObjectName(QString::fromLatin1(entry.name));
        // The member pointer is copied, because the loop's entry and the array are gone when a
        // button is clicked.
        auto action = entry.action;
        kit::WeakRef<RVHistoricalQuotesPanelController> weak(this);
        QObject::connect(button, &QPushButton::clicked, window, [weak, action] {
            if (auto self = weak.lock())
                (self.get()->*action)();
        });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    kit::WeakRef<RVHistoricalQuotesPanelController> weak(this);
    auto *undo = new QShortcut(QKeySequence::Undo, window);
    QObject::connect(undo, &QShortcut::activated, window, [weak] {
        if (auto self = weak.lock())
            self->undo();
    });
    auto *redo = new QShortcut(QKeySequence::Redo, window);
    QObject::connect(redo, &QShortcut::activated, window, [weak] {
        if (auto self = weak.lock())
            self->redo();
    });
    auto *remove = new QShortcut(QKeySequence::Delete, table);
    // The key works only while the table itself has the focus, so Delete in an open cell editor
    // changes text and removes no row.
    remove->setContext(Qt::WidgetShortcut);
    QObject::connect(remove, &QShortcut::activated, window, [weak] {
        if (auto self = weak.lock())
            self->removeHistoricalQuote();
    });
    // The signal also fires when the panel writes cells itself. filling_ marks those writes;
    // without the check a refill would come back as user edits with undo steps.
    QObject::connect(table, &QTableWidget::itemChanged, window, [weak](QTableWidgetItem *item) {
        auto self = weak.lock();
        if (!self || self->filling_)
            return;
        const int row = item->row();
        if (row < 0 || size_t(row) >= self->quotes_.size())
            return;
        self->setCell(self->quotes_[size_t(row)].get(), item->column(), item->text());
    });
    window_ = window;
    table_ = table;
}

// Each replacement, insertion or removal in quotes_ stands between this call and
// didChangeQuotes(), so that observers of the key are told and the table follows.
void RVHistoricalQuotesPanelController::willChangeQuotes() { willChangeValueForKey(u"historicalQuotes"); }

void RVHistoricalQuotesPanelController::didChangeQuotes()
{
    didChangeValueForKey(u"historicalQuotes");
    reloadTable();
}

void RVHistoricalQuotesPanelController::copyHistoricalQuotes()
{
    willChangeQuotes();
    quotes_.clear();
    if (const std::optional<RVHistoricalQuoteList> stored = instrument_->historicalQuotes())
        for (const kit::Ref<RVHistoricalQuote> &quote : *stored)
            if (quote)
                quotes_.push_back(copyOf(*quote));
    dirty_ = false;
    didChangeQuotes();
}

void RVHistoricalQuotesPanelController::reloadTable()
{
    if (!table_)
        return;
    filling_ = true;
    table_->setRowCount(int(quotes_.size()));
    for (int row = 0; row < int(quotes_.size()); ++row)
        fillRow(row);
    filling_ = false;
}

void RVHistoricalQuotesPanelController::fillRow(int row)
{
    const RVHistoricalQuote &quote = *quotes_[size_t(row)];
    // At least two decimals are shown: a setting of 0 gives 12.50, and a setting of 4 gives
    // 12.5000.
    const int digits = std::max(2, priceDigits());
    const QLocale locale;
    const float prices[] = {quote.close(), quote.adjustedClose(), quote.open(), quote.high(), quote.low()};
    // The earlier value is put back at the end rather than false, because reloadTable() calls this
    // for row after row with the flag already set.
    const bool filling = filling_;
    filling_ = true;
    auto set = [&](int column, const QString &text) {
        QTableWidgetItem *item = table_->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            table_->setItem(row, column, item);
        }
        if (column != DateColumn)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item->setText(text);
    };
    set(DateColumn, dateText(quote.date()));
    for (int i = 0; i < 5; ++i)
        set(CloseColumn + i, locale.toString(double(prices[i]), 'f', digits));
    set(VolumeColumn, locale.toString(quote.volume()));
    set(OpenInterestColumn, locale.toString(quote.openInterest()));
    filling_ = filling;
}

// Puts typed text into one field of a quote. It works on the quote and not on a row number,
// because undo may run after rows have moved. Text that cannot be read changes nothing, and the
// row is then filled from the quote again.
void RVHistoricalQuotesPanelController::setCell(RVHistoricalQuote *quote, int column, const QString &text)
{
    // Keeps the quote alive through this call and inside the undo step, even if it is removed from
    // the list meanwhile.
    kit::Ref<RVHistoricalQuote> kept(quote);
    auto rowOf = [this](const RVHistoricalQuote *q) {
        auto it = std::find_if(quotes_.begin(), quotes_.end(), [&](const auto &entry) { return entry.get() == q; });
        return it == quotes_.end() ? -1 : int(it - quotes_.begin());
    };
    const int row = rowOf(quote);
    bool ok = true;
    kit::Ref<RVHistoricalQuote> old = copyOf(*quote);
    switch (column) {
    case DateColumn: {
        const std::optional<kit::Date> date = dateFromText(text, &ok);
        if (ok)
            quote->setDate(date);
        else
            refuseDate(text);
        break;
    }
    case VolumeColumn:
    case OpenInterestColumn: {
        const double value = numberFromText(text, &ok);
        if (ok) {
            const std::int32_t count = RVHistoricalQuote::saturatedInt32(std::llround(value));
            column == VolumeColumn ? quote->setVolume(count) : quote->setOpenInterest(count);
        }
        break;
    }
    default: {
        const double value = numberFromText(text, &ok);
        // The largest float is about 3.4e38. The limit just below it keeps the conversion finite,
        // so a typed 1e39 is refused instead of becoming infinity.
        if (ok && std::fabs(value) <= 3.0e38) {
            const float f = float(value);
            switch (column) {
            case CloseColumn:
                quote->setClose(f);
                break;
            case AdjustedCloseColumn:
                quote->setAdjustedClose(f);
                break;
            case OpenColumn:
                quote->setOpen(f);
                break;
            case HighColumn:
                quote->setHigh(f);
                break;
            case LowColumn:
                quote->setLow(f);
                break;
            default:
                break;
            }
        } else {
            ok = false;
        }
        break;
    }
    }
    if (ok) {
        dirty_ = true;
        kit::WeakRef<RVHistoricalQuotesPanelController> weak(this);
        const QString previous = [&] {
            switch (column) {
            case DateColumn:
                return dateText(old->date());
            case VolumeColumn:
                return QLocale::c().toString(old->volume());
            case OpenInterestColumn:
                return QLocale::c().toString(old->openInterest());
            case CloseColumn:
                return QLocale::c().toString(double(old->close()), 'g', 9);
            case AdjustedCloseColumn:
                return QLocale::c().toString(double(old->adjustedClose()), 'g', 9);
            case OpenColumn:
                return QLocale::c().toString(double(old->open()), 'g', 9);
            case HighColumn:
                return QLocale::c().toString(double(old->high()), 'g', 9);
            default:
                return QLocale::c().toString(double(old->low()), 'g', 9);
            }
        }();
        undoManager_.beginUndoGrouping();
        // Undoing calls setCell() again, and that call registers the opposite step, which makes
        // redo work.
        undoManager_.registerUndo(this, [weak, kept, column, previous] {
            if (auto self = weak.lock())
                self->setCell(kept.get(), column, previous);
        });
        undoManager_.endUndoGrouping();
    }
    // Unreadable input shows the value as it was again.
    if (row >= 0 && table_)
        fillRow(row);
}

// Says that a typed date was not understood, with today in the shown form as the example. The
// alert is found by its object name, so a second bad entry does not open another while one is up.
void RVHistoricalQuotesPanelController::refuseDate(const QString &text)
{
    if (!window_ || window_->findChild<kit::Alert *>(QStringLiteral("unreadableDateAlert")))
        return;
    const QString example = dateText(kit::Date::now());
    kit::Alert *alert = kit::Alert::alertWithMessageText(
        kit::localized("“%@” is not a date.").replace(QStringLiteral("%@"), text.trimmed()), QString(), QString(),
        QString(),
        kit::localized("Type the day as dates are shown, as “%@”, or as 2024-03-05. The day keeps its date.")
            .replace(QStringLiteral("%@"), example),
        window_);
    alert->setObjectName(QStringLiteral("unreadableDateAlert"));
    alert->beginSheetModalForWindow(window_, [](int) {});
}

// Inserts quotes so that each ends at its given index, which relies on the indexes coming in
// ascending order. With A, C in the list and B, D to go to 1 and 3, B goes in at 1 and D then at
// 3, giving A, B, C, D. An index past the end appends. The caller opens the undo group.
void RVHistoricalQuotesPanelController::addHistoricalQuotes(const kit::IndexSet &indexes,
                                                            const std::vector<kit::Ref<RVHistoricalQuote>> &quotes)
{
    KIT_ASSERT_MSG(indexes.count() == quotes.size(), "[indexes count] == [quotes count]");
    if (indexes.count() != quotes.size())
        return;
    willChangeQuotes();
    size_t i = 0;
    for (size_t index : indexes.toVector()) {
        const size_t at = std::min(index, quotes_.size());
        quotes_.insert(quotes_.begin() + std::ptrdiff_t(at), quotes[i++]);
    }
    dirty_ = true;
    kit::WeakRef<RVHistoricalQuotesPanelController> weak(this);
    undoManager_.registerUndo(this, [weak, indexes] {
        if (auto self = weak.lock())
            self->removeHistoricalQuotesAtIndexes(indexes);
    });
    didChangeQuotes();
}

// Removes the quotes at the indexes and skips those past the end. What was removed is kept with
// its positions, so undo can insert the same objects again.
void RVHistoricalQuotesPanelController::removeHistoricalQuotesAtIndexes(const kit::IndexSet &indexes)
{
    if (indexes.isEmpty())
        return;
    willChangeQuotes();
    std::vector<kit::Ref<RVHistoricalQuote>> removed;
    kit::IndexSet taken;
    for (size_t index : indexes.toVector())
        if (index < quotes_.size()) {
            removed.push_back(quotes_[index]);
            taken.add(index);
        }
    const std::vector<size_t> positions = taken.toVector();
    // Erasing from the back leaves the smaller positions valid: for 1 and 3 in A, B, C, D, first D
    // goes and then B.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        quotes_.erase(quotes_.begin() + std::ptrdiff_t(*it));
    dirty_ = true;
    kit::WeakRef<RVHistoricalQuotesPanelController> weak(this);
    undoManager_.registerUndo(this, [weak, taken, removed] {
        if (auto self = weak.lock())
            self->addHistoricalQuotes(taken, removed);
    });
    didChangeQuotes();
}

// Adds a new quote above the topmost selected row, or at the end if no row is selected, and opens
// its date cell for typing.
void RVHistoricalQuotesPanelController::addHistoricalQuote()
{
    KIT_ASSERT_MAIN_THREAD();
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    size_t index = quotes_.size();
    if (!selected.isEmpty()) {
        int first = selected.first().row();
        for (const QModelIndex &row : selected)
            first = std::min(first, row.row());
        index = size_t(first);
    }
    undoManager_.beginUndoGrouping();
    addHistoricalQuotes(kit::IndexSet(index), {kit::make<RVHistoricalQuote>()});
    undoManager_.setActionName(kit::localized("Add Historical Quote"));
    undoManager_.endUndoGrouping();
    table_->clearSelection();
    table_->selectRow(int(index));
    table_->setCurrentCell(int(index), DateColumn);
    table_->editItem(table_->item(int(index), DateColumn));
}

void RVHistoricalQuotesPanelController::removeHistoricalQuote()
{
    KIT_ASSERT_MAIN_THREAD();
    kit::IndexSet indexes;
    for (const QModelIndex &row : table_->selectionModel()->selectedRows())
        indexes.add(size_t(row.row()));
    // Leaving before the group is opened keeps an empty step out of the undo history.
    if (indexes.isEmpty())
        return;
    undoManager_.beginUndoGrouping();
    removeHistoricalQuotesAtIndexes(indexes);
    undoManager_.setActionName(kit::localized("Remove Historical Quotes"));
    undoManager_.endUndoGrouping();
}

// Swaps the whole list and registers the old one for undo. Undo comes through here as well, so it
// registers the swap back for redo.
void RVHistoricalQuotesPanelController::replaceQuotesWithQuotes(std::vector<kit::Ref<RVHistoricalQuote>> quotes)
{
    if (quotes == quotes_)
        return;
    willChangeQuotes();
    std::vector<kit::Ref<RVHistoricalQuote>> current = quotes_;
    kit::WeakRef<RVHistoricalQuotesPanelController> weak(this);
    undoManager_.registerUndo(this, [weak, current] {
        if (auto self = weak.lock())
            self->replaceQuotesWithQuotes(current);
    });
    quotes_ = std::move(quotes);
    dirty_ = true;
    didChangeQuotes();
}

void RVHistoricalQuotesPanelController::revert()
{
    KIT_ASSERT_MAIN_THREAD();
    std::vector<kit::Ref<RVHistoricalQuote>> stored;
    if (const std::optional<RVHistoricalQuoteList> list = instrument_->historicalQuotes())
        for (const kit::Ref<RVHistoricalQuote> &quote : *list)
            if (quote)
                stored.push_back(copyOf(*quote));
    undoManager_.beginUndoGrouping();
    replaceQuotesWithQuotes(std::move(stored));
    undoManager_.setActionName(kit::localized("Revert"));
    undoManager_.endUndoGrouping();
    // replaceQuotesWithQuotes() may just have set dirty_. After a revert the panel matches the
    // instrument, so the flag is cleared here; undoing the revert sets it again.
    dirty_ = false;
}

void RVHistoricalQuotesPanelController::save()
{
    KIT_ASSERT_MAIN_THREAD();
    // This comes before the list is built, because committing the open cell changes a quote
    // through setCell().
    if (table_)
        table_->setCurrentItem(nullptr); // ends a cell edit in progress
    RVHistoricalQuoteList list;
    // Quotes without a date are left out, which also lets the comparison below read the dates
    // without a check.
    for (const kit::Ref<RVHistoricalQuote> &quote : quotes_)
        if (quote->date())
            list.push_back(copyOf(*quote));
    // Newest first. Quotes with the same time are all kept, in the order the panel had them.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return a->date()->timeIntervalSinceReferenceDate() > b->date()->timeIntervalSinceReferenceDate();
    });
    // The instrument's change copies the list again and clears the undo history.
    instrument_->setHistoricalQuotes(list);
    // While closing, the observation has already ended, so the panel refreshes itself here and
    // does not rely on the observer. This also clears dirty_.
    copyHistoricalQuotes();
    undoManager_.removeAllActions();
}

void RVHistoricalQuotesPanelController::updateQuotes() { instrument_->updateHistoricalQuotes(); }

// Throws the whole history away before asking for it again, while updateQuotes() only asks.
// Unsaved changes need a yes first; from the alert that is answer 0, the first button, Reload.
void RVHistoricalQuotesPanelController::reloadQuotes()
{
    KIT_ASSERT_MAIN_THREAD();
    if (dirty_) {
        const bool goOn = reloadConfirmation()
            ? reloadConfirmation()(window_)
            : RVAppDelegate::runAlert(kit::localized("Discard your changes?"),
                                      kit::localized("Reloading downloads the whole history again; the "
                                                     "changes you have not saved are lost."),
                                      {kit::localized("Reload"), kit::localized("Cancel")}) == 0;
        if (!goOn)
            return;
    }
    // The panel's own change is finished before the instrument is told, because the observer
    // starts another pair of change calls in copyHistoricalQuotes().
    willChangeQuotes();
    quotes_.clear();
    dirty_ = false;
    didChangeQuotes();
    instrument_->setHistoricalQuotes(std::nullopt);
    undoManager_.removeAllActions();
    instrument_->updateHistoricalQuotes();
}

void RVHistoricalQuotesPanelController::undo()
{
    if (undoManager_.canUndo())
        undoManager_.undo();
}

void RVHistoricalQuotesPanelController::redo()
{
    if (undoManager_.canRedo())
        undoManager_.redo();
}

void RVHistoricalQuotesPanelController::close()
{
    if (window_)
        window_->close();
}

// Saves unsaved changes without asking, then gives up the controller's reference to itself.
// closed_ makes a repeated close event do nothing.
void RVHistoricalQuotesPanelController::windowWillClose()
{
    if (closed_)
        return;
    closed_ = true;
    // Ended before save(), so the list that save() hands over does not come back through the
    // observer.
    historyObservation_.invalidate();
    if (dirty_)
        save();
    undoManager_.removeAllActions();
    // The controller lets go of itself once the close has returned.
    kit::Ref<RVHistoricalQuotesPanelController> self = std::move(self_);
    // The empty task carries the reference into the next pass. Releasing it here could destroy the
    // controller, and with it the window, while closeEvent() still needs the window.
    if (self)
        kit::RunLoop::current().performNextPass([self] {});
}
