/*
 * Runs the sheet that adds a news feed to an instrument or edits an existing one. runWithWindow()
 * makes the controller; the window builder at the end lays out the controls, has setUp() fill them
 * in, and connects the fields only afterwards, so that the filling does not count as input. While
 * the sheet is open, the title, the address and the filter switch go into the controller, and
 * okPressed() writes them to the feed. A null feed_ means that a feed is being added, and
 * keepStoredFilter_ protects a stored filter that the rule editor could not show.
 */
#include "RVNewsFeedSheetController.h"

#include "RVFeedMenuController.h"

#include "model/RVNewsFeed.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ManagedObject.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/RuleEditor.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

KIT_CLASS(RVNewsFeedSheetController, RVSheetController)
{
    using C = RVNewsFeedSheetController;
    // The properties are bound to the setters, so an address set by name also passes through
    // setURL() and updates the OK button.
    cls.property("title", &C::title, &C::setTitle)
        .property("url", &C::url, &C::setURL)
        .property("predicateEditorEnabled", &C::predicateEditorEnabled, &C::setPredicateEditorEnabled);
}

RVNewsFeedSheetController::RVNewsFeedSheetController(kit::ManagedObject *instrument, RVNewsFeed *feed)
    : instrument_(instrument), feed_(feed)
{
    KIT_ASSERT_MAIN_THREAD();
    if (feed) {
        title_ = feed->defaultTitle();
        url_ = feed->url();
        // The editing variant of runWithWindow() passes no instrument, so it is taken from the
        // feed's own relationship.
        if (!instrument_)
            instrument_ = kit::Ref<kit::ManagedObject>(feed->object(u"instrument"));
    }
}

RVNewsFeedSheetController::~RVNewsFeedSheetController() = default;

// Opens the sheet for adding: the null feed passed here is what later makes okPressed() insert a
// new one.
RVNewsFeedSheetController *RVNewsFeedSheetController::runWithWindow(QWidget *window, kit::ManagedObject *instrument)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *sheet = new RVNewsFeedSheetController(instrument, nullptr);
    sheet->runSheetWithWindow(window);
    return sheet;
}

RVNewsFeedSheetController *RVNewsFeedSheetController::runWithWindow(QWidget *window, RVNewsFeed *feed)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *sheet = new RVNewsFeedSheetController(nullptr, feed);
    sheet->runSheetWithWindow(window);
    return sheet;
}

std::vector<std::shared_ptr<const kit::RuleRowTemplate>> RVNewsFeedSheetController::filterRowTemplates()
{
    using Op = kit::Predicate::Operator;
    // One template serves all four keys, because they share the same operators and a text value on
    // the right.
    auto texts = std::make_shared<kit::RuleRowTemplate>();
    texts->setLeftKeyPaths(
        {QStringLiteral("title"), QStringLiteral("summary"), QStringLiteral("content"), QStringLiteral("author")},
        {kit::localized("Title"), kit::localized("Summary"), kit::localized("Text"), kit::localized("Author")});
    texts->setOperators({Op::Contains, Op::BeginsWith, Op::EndsWith, Op::EqualTo, Op::NotEqualTo});
    texts->setRightKind(kit::RuleRowTemplate::RightKind::Text);
    // Comparisons ignore case and accents, so a rule with "societe" also finds "Société".
    texts->setOptions(kit::Predicate::CaseInsensitive | kit::Predicate::DiacriticInsensitive);
    return {texts};
}

// Runs at every change of the address field. The text is kept as typed; okPressed() trims it when
// it is stored.
void RVNewsFeedSheetController::setURL(const QString &url)
{
    url_ = url;
    updateOKButton();
}

// Switching the filter off only disables the editor and leaves its rules in place, so they are
// there again when it is switched back on. okPressed() reads the rules only while this is on.
void RVNewsFeedSheetController::setPredicateEditorEnabled(bool enabled)
{
    predicateEditorEnabled_ = enabled;
    if (predicateEditor_)
        predicateEditor_->setEnabled(enabled);
}

void RVNewsFeedSheetController::updateOKButton()
{
    const bool usable = RVFeedMenuController::isFeedURL(url_);
    if (okButton_)
        okButton_->setEnabled(usable);
    if (urlProblem_) {
        // The line keeps its place, so that the sheet does not jump while the address is typed.
        urlProblem_->setText(
            usable ? QString() : kit::localized("Enter the address of the feed, beginning with http:// or https://."));
    }
}

// Takes over the controls and puts them into their starting state. The builder must call it before
// it connects the fields and before it reads the disclosure button to decide on folding.
void RVNewsFeedSheetController::setUp(QToolButton *disclosure, QWidget *filterRules, kit::RuleEditor *editor,
                                      QCheckBox *filterEnabled, QLabel *urlProblem, QLabel *keptFilterNote,
                                      QPushButton *ok)
{
    KIT_ASSERT_MAIN_THREAD();
    disclosureButton_ = disclosure;
    filterRulesContainerView_ = filterRules;
    predicateEditor_ = editor;
    filterEnabledCheckBox_ = filterEnabled;
    urlProblem_ = urlProblem;
    keptFilterNote_ = keptFilterNote;
    okButton_ = ok;
    loading_ = true;
    editor->setRowTemplates(filterRowTemplates());
    const QString stored = feed_ ? feed_->filterPredicate().trimmed() : QString();
    if (!stored.isEmpty()) {
        const kit::Predicate predicate = kit::Predicate::predicateWithFormat(QStringView(stored));
        // Two cases end here: a text that does not parse as a predicate, and a predicate that the
        // editor's row templates do not accept.
        if (predicate.isNull() || !editor->setPredicate(predicate)) {
            // Shown as a default rule; the stored one stays unless the rules are changed.
            editor->addRow();
            keepStoredFilter_ = true;
            keptFilterNote->setText(kit::localized(
                "This feed's filter cannot be shown here; it is kept as it is unless you change the rules."));
            keptFilterNote->show();
        }
        // A stored filter opens the filter part and ticks the check box even when its rules could
        // not be shown, so that the note about it is seen.
        predicateEditorEnabled_ = true;
        disclosure->setChecked(true);
    } else {
        // Without a stored filter the editor still gets one row, so there is a rule to edit once
        // the filter is switched on.
        editor->addRow();
        predicateEditorEnabled_ = false;
        disclosure->setChecked(false);
    }
    // The check box is not connected yet, so ticking it does not reach
    // setPredicateEditorEnabled(); the editor is therefore enabled or disabled by hand on the next
    // line.
    filterEnabled->setChecked(predicateEditorEnabled_);
    editor->setEnabled(predicateEditorEnabled_);
    loading_ = false;
    // Connected after the rows are filled in, so that only later changes give up the stored
    // filter. From the first such change on, okPressed() stores what the editor holds.
    QObject::connect(editor, &kit::RuleEditor::changed, editor, [this] {
        if (!loading_ && keepStoredFilter_) {
            keepStoredFilter_ = false;
            if (keptFilterNote_)
                keptFilterNote_->hide();
        }
    });
    updateOKButton();
}

void RVNewsFeedSheetController::toggleFilterVisible()
{
    RVSheetWindow *sheet = isWindowLoaded() ? window() : nullptr;
    if (!sheet || !filterRulesContainerView_ || !disclosureButton_)
        return;
    // The click has already flipped the button, so this is the state wanted now, not the one
    // before.
    const bool show = disclosureButton_->isChecked();
    if (show == filterRulesContainerView_->isVisible())
        return;
    // The window keeps its top edge and changes its height by the filter part's.
    const QRect frame = sheet->geometry();
    // A minimum height left from before could keep the folded window from getting shorter.
    sheet->setMinimumHeight(0);
    if (show) {
        // The height was noted when the part was folded, here or in the builder; a hidden part is
        // not measured.
        const int height = filterRulesContainerView_->property("expandedHeight").toInt();
        filterRulesContainerView_->show();
        sheet->setGeometry(QRect(frame.topLeft(), QSize(frame.width(), frame.height() + height)));
    } else {
        const int spacing = sheet->layout() ? std::max(0, sheet->layout()->spacing()) : 0;
        // Measured before hiding, and with one layout gap, since the gap goes with the hidden
        // part. With a part of 120 and a spacing of 6 the window loses 126 and gets the same 126
        // back on unfolding.
        const int height = filterRulesContainerView_->height() + spacing;
        filterRulesContainerView_->setProperty("expandedHeight", height);
        filterRulesContainerView_->hide();
        sheet->setGeometry(QRect(frame.topLeft(), QSize(frame.width(), frame.height() - height)));
    }
    disclosureButton_->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
}

// Checks the address, finds the context, commits and ends the sheet, and only then changes the
// model. A refused commit therefore leaves the feed as it was.
void RVNewsFeedSheetController::okPressed()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!RVFeedMenuController::isFeedURL(url_))
        return; // OK is disabled then; the line under the address says why
    kit::ManagedObjectContext *context =
        feed_ ? feed_->managedObjectContext() : (instrument_ ? instrument_->managedObjectContext() : nullptr);
    // With neither a feed nor an instrument in a context there is nowhere to store, so the sheet
    // ends with 0 and nothing is written.
    if (!context) {
        endSheet(0);
        return;
    }
    if (!commitAndEnd())
        return;
    // Remembered now because feed_ is set just below, and the last step must still know whether
    // the feed has to join the instrument.
    const bool isNew = !feed_;
    if (isNew) {
        const kit::Ref<kit::ManagedObject> made = context->insertNewObject(u"NewsFeed");
        feed_ = kit::Ref<RVNewsFeed>(dynamic_cast<RVNewsFeed *>(made.get()));
        if (!feed_)
            return;
    }
    feed_->setValue(u"url", url_.trimmed());
    feed_->setDefaultTitle(title_.trimmed());
    // A kept filter is not touched at all. Otherwise the attribute becomes null when the filter is
    // off or yields no predicate, or else the predicate's text, which setUp() parses when the feed
    // is next edited.
    if (!keepStoredFilter_) {
        const kit::Predicate filter =
            predicateEditorEnabled_ && predicateEditor_ ? predicateEditor_->predicate() : kit::Predicate();
        feed_->setValue(u"filterPredicate", filter.isNull() ? kit::Value() : kit::Value(filter.predicateFormat()));
    }
    // A new feed joins the instrument complete, so that the pane shows its box in title order.
    if (isNew)
        instrument_->addObject(u"newsFeeds", feed_.get());
    // Comes last, when the values and the link to the instrument are all in place, so that they
    // are processed together.
    context->processPendingChanges();
}

namespace {

void buildNewsFeedSheet(RVSheetController &owner, RVSheetWindow &window)
{
    // The cast is unchecked, so this builder may be registered only under the name of this
    // controller's sheet.
    auto &sheet = static_cast<RVNewsFeedSheetController &>(owner);
    window.setWindowTitle(sheet.feed() ? kit::localized("News Feed Settings") : kit::localized("Add News Feed"));
    auto *layout = new QVBoxLayout(&window);

    auto *form = new QFormLayout();
    auto *title = new QLineEdit(sheet.title(), &window);
    title->setObjectName(QStringLiteral("title"));
    title->setAccessibleName(kit::localized("Title:"));
    title->setPlaceholderText(kit::localized("The feed's own title"));
    form->addRow(kit::localized("Title:"), title);
    auto *url = new QLineEdit(sheet.url(), &window);
    url->setObjectName(QStringLiteral("url"));
    url->setAccessibleName(kit::localized("URL:"));
    url->setPlaceholderText(QStringLiteral("https://"));
    form->addRow(kit::localized("URL:"), url);
    layout->addLayout(form);
    auto *urlProblem = new QLabel(&window);
    urlProblem->setObjectName(QStringLiteral("urlProblem"));
    urlProblem->setTextFormat(Qt::PlainText);
    // Reserves one line of text, as an empty label might otherwise take less room than one with a
    // message.
    urlProblem->setMinimumHeight(urlProblem->fontMetrics().height());
    layout->addWidget(urlProblem);

    auto *disclosureRow = new QHBoxLayout();
    auto *disclosure = new QToolButton(&window);
    disclosure->setObjectName(QStringLiteral("disclosureButton"));
    disclosure->setCheckable(true);
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setText(kit::localized("Filter"));
    disclosureRow->addWidget(disclosure);
    disclosureRow->addStretch(1);
    layout->addLayout(disclosureRow);

    // The check box, the editor and the note share this container, so folding is a single hide()
    // and the height to take off the window can be read from one widget.
    auto *filterRules = new QWidget(&window);
    filterRules->setObjectName(QStringLiteral("filterRulesContainerView"));
    auto *filterLayout = new QVBoxLayout(filterRules);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    auto *enabled = new QCheckBox(kit::localized("Show only the entries that match the following rules:"), filterRules);
    enabled->setObjectName(QStringLiteral("predicateEditorEnabled"));
    filterLayout->addWidget(enabled);
    auto *editor = new kit::RuleEditor(filterRules);
    editor->setObjectName(QStringLiteral("predicateEditor"));
    filterLayout->addWidget(editor);
    auto *kept = new QLabel(filterRules);
    kept->setObjectName(QStringLiteral("keptFilterNote"));
    kept->setTextFormat(Qt::PlainText);
    kept->setWordWrap(true);
    kept->hide();
    filterLayout->addWidget(kept);
    layout->addWidget(filterRules);
    layout->addStretch(1);

    window.addOKAndCancelButtons(layout, QStringLiteral("addnewsfeed"));
    // Found by its object name, so the lookup has to follow the call that adds the buttons.
    auto *ok = window.findChild<QPushButton *>(QStringLiteral("okButton"));
    sheet.setUp(disclosure, filterRules, editor, enabled, urlProblem, kept, ok);

    RVNewsFeedSheetController *self = &sheet;
    // The lambdas hold a plain pointer to the controller, which must therefore outlive the fields;
    // each connection ends with its own field.
    QObject::connect(title, &QLineEdit::textChanged, title, [self](const QString &text) { self->setTitle(text); });
    QObject::connect(url, &QLineEdit::textChanged, url, [self](const QString &text) { self->setURL(text); });
    QObject::connect(enabled, &QCheckBox::toggled, enabled, [self](bool on) { self->setPredicateEditorEnabled(on); });
    // clicked() is emitted for the user's clicks but not for setChecked(), so setUp() can set the
    // button without starting a fold.
    QObject::connect(disclosure, &QToolButton::clicked, disclosure, [self] { self->toggleFilterVisible(); });

    window.setMinimumWidth(560);
    // The sheet is first laid out unfolded, because the filter part needs its real height before
    // that height can be noted and taken off.
    window.adjustSize();
    layout->activate();
    disclosure->setArrowType(Qt::DownArrow);
    if (!disclosure->isChecked()) {
        // Folded: the window is shorter by the filter part, its top edge where it was.
        const int height = filterRules->height() + std::max(0, layout->spacing());
        // toggleFilterVisible() reads this when the part is first unfolded. A window 500 high with
        // a part of 120 and a spacing of 6 opens at 374 and grows back to 500.
        filterRules->setProperty("expandedHeight", height);
        filterRules->hide();
        disclosure->setArrowType(Qt::RightArrow);
        window.setMinimumHeight(0);
        window.resize(window.width(), window.height() - height);
    }
}

} // namespace

// Ties the builder to the sheet's name; it has to run before a sheet of that name is built.
void registerNewsFeedSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVNewsFeedSheet"), buildNewsFeedSheet);
}
