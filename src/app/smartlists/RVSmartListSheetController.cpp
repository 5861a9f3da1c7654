/*
 * Lets the user make or change a smart watch list in a sheet. The window builder creates the
 * controls and hands the editor, pop-up and note to setUp, which reads the edited list into the
 * controller's fields. The builder then copies those fields to the check boxes and number field
 * and connects them, so later input goes straight back into the fields. The list itself is written
 * only in okPressed, and Cancel therefore has nothing to undo here. The list and document are held
 * weakly, the widgets by guarded pointers, so each use tests them first.
 */
#include "RVSmartListSheetController.h"

#include "RVSmartListRowTemplates.h"

#include "app/RVMainWindowController.h"

#include "model/RVDocument.h"
#include "model/RVWatchLists.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/Binding.h"
#include "kit/ui/RuleEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

KIT_CLASS(RVSmartListSheetController, RVSheetController)
{
    using C = RVSmartListSheetController;
    cls.property("matchRules", &C::matchRules, &C::setMatchRules)
        .property("limitResults", &C::limitResults, &C::setLimitResults)
        .property("maximumNumberOfResults", &C::maximumNumberOfResults, &C::setMaximumNumberOfResults);
}

RVSmartListSheetController::RVSmartListSheetController(RVDocument *document, RVSmartWatchList *list)
    : document_(document), editedList_(list)
{
    KIT_ASSERT_MAIN_THREAD();
}

RVSmartListSheetController::~RVSmartListSheetController() = default;

RVSmartListSheetController *RVSmartListSheetController::runWithDocument(RVDocument *document, QWidget *window)
{
    // A null list stands for a new one: okPressed makes a list whenever editedList_ yields none.
    return runWithDocument(document, nullptr, window);
}

RVSmartListSheetController *RVSmartListSheetController::runWithDocument(RVDocument *document, RVSmartWatchList *list,
                                                                        QWidget *window)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *sheet = new RVSmartListSheetController(document, list);
    sheet->runSheetWithWindow(window);
    return sheet;
}

RVSmartWatchList *RVSmartListSheetController::editedSmartWatchList() const
{
    // The strong reference from lock() ends with this statement, so the returned pointer is good
    // only while something else owns the list. Code that works on the list for longer keeps its
    // own reference, as okPressed does.
    return dynamic_cast<RVSmartWatchList *>(editedList_.lock().get());
}

RVSmartWatchList *RVSmartListSheetController::savedSmartWatchList() const
{
    return dynamic_cast<RVSmartWatchList *>(savedList_.lock().get());
}

// Turning the rules off only disables the editor and leaves its rows alone, so the same rules are
// there when the box is ticked again.
void RVSmartListSheetController::setMatchRules(bool flag)
{
    matchRules_ = flag;
    if (editor_)
        editor_->setEnabled(flag);
}

// The position in this list is what ties a pop-up item to its descriptor: the builder fills the
// pop-up in this order, and setUp and okPressed translate by index. Item 3, for example, is
// "highest change in %", that is changePercent descending. "random" has to stay first, because
// setUp leaves the pop-up at its first item when no descriptor matches.
std::vector<std::pair<QString, std::optional<kit::SortDescriptor>>> RVSmartListSheetController::sortChoices()
{
    return {
        {kit::localized("random"), std::nullopt},
        {kit::localized("highest change"), kit::SortDescriptor(QStringLiteral("currentQuote.change"), false)},
        {kit::localized("lowest change"), kit::SortDescriptor(QStringLiteral("currentQuote.change"), true)},
        {kit::localized("highest change in %"),
         kit::SortDescriptor(QStringLiteral("currentQuote.changePercent"), false)},
        {kit::localized("lowest change in %"), kit::SortDescriptor(QStringLiteral("currentQuote.changePercent"), true)},
        {kit::localized("highest price"), kit::SortDescriptor(QStringLiteral("currentQuote.price"), false)},
        {kit::localized("lowest price"), kit::SortDescriptor(QStringLiteral("currentQuote.price"), true)},
    };
}

// Takes over the controls and loads the edited list into them and into the fields. The pop-up must
// already be filled, since the stored order is selected by index.
void RVSmartListSheetController::setUp(kit::RuleEditor *editor, QComboBox *sortPopUp, QLabel *keptRuleNote)
{
    KIT_ASSERT_MAIN_THREAD();
    editor_ = editor;
    sortPopUp_ = sortPopUp;
    keptRuleNote_ = keptRuleNote;
    // The number that the call of predicateEditorChanged at the end compares with: an editor with
    // three rows then leaves the sheet's size alone.
    numberOfVisibleRows_ = 3;
    loading_ = true;
    editor->setRowTemplates(RVSmartListRowTemplates());
    // Gives a new list, which has no stored rule to load, a row to start from.
    editor->addRow();
    if (RVSmartWatchList *list = editedSmartWatchList()) {
        // A list without a predicate is one saved with the rules turned off, so the box starts
        // unticked.
        if (list->predicate().isNull()) {
            matchRules_ = false;
        } else if (!editor->setPredicate(list->predicate())) {
            // While this is set, okPressed does not touch the list's predicate. The first change
            // in the editor clears it.
            keepStoredRule_ = true;
            keptRuleNote->setText(kit::localized(
                "This list's rule cannot be shown here; it is kept as it is unless you change the rules."));
            keptRuleNote->show();
        }
        // The order is read only together with a limit, as it has no use without one. Key and
        // direction must both agree: currentQuote.price ascending selects item 6, "lowest price",
        // and not item 5.
        if (const std::optional<long long> limit = list->limit()) {
            limitResults_ = true;
            maximumNumberOfResults_ = *limit;
            const auto choices = sortChoices();
            for (std::size_t i = 0; i < choices.size(); ++i)
                if (choices[i].second && list->sortDescriptor() &&
                    choices[i].second->key() == list->sortDescriptor()->key() &&
                    choices[i].second->ascending() == list->sortDescriptor()->ascending()) {
                    sortPopUp->setCurrentIndex(int(i));
                    break;
                }
        }
    }
    editor->setEnabled(matchRules_);
    loading_ = false;
    // Connected after the stored rule has been loaded, so that only later changes give up a rule
    // kept as it was.
    QObject::connect(editor, &kit::RuleEditor::changed, editor, [this] {
        if (!loading_ && keepStoredRule_) {
            keepStoredRule_ = false;
            if (keptRuleNote_)
                keptRuleNote_->hide();
        }
        predicateEditorChanged();
    });
    predicateEditorChanged();
}

// Adapts the sheet's height when the number of rows has changed; a change within a row returns
// early. Before the window is loaded only the number is recorded.
void RVSmartListSheetController::predicateEditorChanged()
{
    if (!editor_)
        return;
    const int rows = editor_->numberOfRows();
    if (rows == numberOfVisibleRows_)
        return;
    if (RVSheetWindow *sheet = isWindowLoaded() ? window() : nullptr) {
        // The top edge stays: the sheet grows or shrinks at its bottom, to its smallest height for
        // the rows now plus what the user gave it beyond its smallest before. The layout may have
        // grown it to fit an added row already (it never shrinks it): that growth is no one's extra.
        // Measured afresh: the layouts between the rows and the sheet learn of a removed row only
        // later, by events, and keep the sizes they had until then.
        for (QWidget *inside : editor_->findChildren<QWidget *>())
            inside->updateGeometry();
        for (QWidget *up = editor_; up && up != sheet; up = up->parentWidget())
            up->updateGeometry();
        const QRect frame = sheet->geometry();
        const int smallest = sheet->minimumSizeHint().height();
        // At the first change no earlier smallest height is known, so it is worked out from the
        // rows added or removed. With 30 pixels a row, going from 3 rows to 5 at a smallest height
        // of 400 gives 400 - 60 = 340; a sheet 420 high then has 80 extra and becomes 480.
        const int before = smallestSheetHeight_ >= 0 ? smallestSheetHeight_
                                                     : smallest - editor_->rowHeight() * (rows - numberOfVisibleRows_);
        const bool grownByLayout = rows > numberOfVisibleRows_ && frame.height() <= smallest;
        const int extra = grownByLayout ? 0 : std::max(0, frame.height() - before);
        // setGeometry does not go below the minimum height, so a minimum left from more rows would
        // keep the sheet from shrinking.
        sheet->setMinimumHeight(0);
        sheet->setGeometry(QRect(frame.topLeft(), QSize(frame.width(), smallest + extra)));
        smallestSheetHeight_ = smallest;
    }
    numberOfVisibleRows_ = rows;
}

void RVSmartListSheetController::okPressed()
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Ref<RVDocument> document = document_.lock();
    if (!document || !document->managedObjectContext()) {
        endSheet(0);
        return;
    }
    // Nothing is written to the list unless this succeeds.
    if (!commitAndEnd())
        return;
    // This reference keeps the list alive through all the writes below; list is only a typed view
    // of it.
    kit::Ref<kit::Object> target = editedList_.lock();
    auto *list = dynamic_cast<RVSmartWatchList *>(target.get());
    if (!list) {
        kit::Ref<kit::ManagedObject> made;
        // The main window's controller, where there is one, adds the list in its place in the
        // source list. Without one the object goes straight into the context.
        if (auto *holder = dynamic_cast<RVMainWindowControllerHolder *>(document->mainWindowController()))
            made = holder->controller()->addNewWatchListWithEntityName(QStringLiteral("SmartWatchList"));
        else
            made = document->managedObjectContext()->insertNewObject(u"SmartWatchList");
        list = dynamic_cast<RVSmartWatchList *>(made.get());
        if (!list)
            return;
        list->setName(kit::localized("New Smart Watch-List"));
        // The reference in made ends with this block, so target has to take it over for list to
        // stay valid.
        target = kit::Ref<kit::Object>(list);
    }
    // With the rules off a null predicate is stored, which setUp reads back as an unticked box.
    if (!keepStoredRule_)
        list->setPredicate(matchRules_ && editor_ ? editor_->predicate() : kit::Predicate());
    if (limitResults_) {
        list->setLimit(maximumNumberOfResults_);
        const auto choices = sortChoices();
        const int index = sortPopUp_ ? sortPopUp_->currentIndex() : 0;
        // An index outside the choices, such as -1 for no current item, counts as random and
        // stores no descriptor.
        list->setSortDescriptor(index >= 0 && std::size_t(index) < choices.size() ? choices[std::size_t(index)].second
                                                                                  : std::nullopt);
    } else {
        // The stored sort descriptor stays as it is; setUp ignores it while there is no limit.
        list->setLimit(std::nullopt);
    }
    document->managedObjectContext()->processPendingChanges();
    savedList_ = target;
    // A new list is renamed at once.
    if (!editedList_.lock())
        if (auto *holder = dynamic_cast<RVMainWindowControllerHolder *>(document->mainWindowController()))
            holder->controller()->editItemLater(list);
}

namespace {

// Builds the controls first, then calls setUp, then shows the loaded values and connects the
// signals. The cast below relies on this builder being registered for this sheet's window name
// only.
void buildSmartListSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVSmartListSheetController &>(owner);
    window.setWindowTitle(sheet.editedSmartWatchList() ? kit::localized("Edit Smart List")
                                                       : kit::localized("New Smart List"));
    auto *layout = new QVBoxLayout(&window);

    auto *match = new QCheckBox(kit::localized("Match the following rules:"), &window);
    match->setObjectName(QStringLiteral("matchRules"));
    auto *matchRow = new QHBoxLayout();
    matchRow->addWidget(match);
    matchRow->addStretch(1);
    layout->addLayout(matchRow);
    auto *editor = new kit::RuleEditor(&window);
    editor->setObjectName(QStringLiteral("predicateEditor"));
    // The stretch gives the editor the height the user adds to the sheet.
    layout->addWidget(editor, 1);
    auto *note = new QLabel(&window);
    note->setObjectName(QStringLiteral("keptRuleNote"));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->hide();
    layout->addWidget(note);

    auto *limitRow = new QHBoxLayout();
    auto *limit = new QCheckBox(kit::localized("Limit to"), &window);
    limit->setObjectName(QStringLiteral("limitResults"));
    auto *count = new QSpinBox(&window);
    count->setObjectName(QStringLiteral("maximumNumberOfResults"));
    count->setRange(1, 100000);
    auto *selected = new QLabel(kit::localized("items selected by"), &window);
    auto *order = new QComboBox(&window);
    order->setObjectName(QStringLiteral("sortDescriptorPopUp"));
    order->setAccessibleName(kit::localized("Order"));
    for (const auto &[title, descriptor] : RVSmartListSheetController::sortChoices())
        order->addItem(title);
    limitRow->addWidget(limit);
    limitRow->addWidget(count);
    limitRow->addWidget(selected);
    limitRow->addWidget(order);
    limitRow->addStretch(1);
    layout->addLayout(limitRow);

    window.addOKAndCancelButtons(layout, QStringLiteral("createsmartwatchlist"));

    // Has to come before the values are read below, because it changes them to those of the edited
    // list.
    sheet.setUp(editor, order, note);
    // The check boxes and the number field follow the controller's values both ways.
    match->setChecked(sheet.matchRules());
    limit->setChecked(sheet.limitResults());
    // Clamped as long long before the cast, so a large stored limit cannot wrap in an int. The
    // bounds are those of the number field's range.
    count->setValue(int(std::clamp<long long>(sheet.maximumNumberOfResults(), 1, 100000)));
    count->setEnabled(sheet.limitResults());
    order->setEnabled(sheet.limitResults());
    RVSmartListSheetController *self = &sheet;
    // Connected only after the first values are set, so that filling in the controls does not call
    // the setters.
    QObject::connect(match, &QCheckBox::toggled, match, [self](bool on) { self->setMatchRules(on); });
    QObject::connect(limit, &QCheckBox::toggled, limit, [self, count, order](bool on) {
        self->setLimitResults(on);
        count->setEnabled(on);
        order->setEnabled(on);
    });
    QObject::connect(count, &QSpinBox::valueChanged, count,
                     [self](int value) { self->setMaximumNumberOfResults(value); });
    window.setMinimumWidth(640);
    // adjustSize respects the minimum width, so that is set first.
    window.adjustSize();
}

} // namespace

// The builder is local to this file; this call is how RVSheetController gets to know it.
void registerSmartListSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVSmartListSheet"), buildSmartListSheet);
}
