/*
 * Runs a sheet that asks several services for instruments by name or symbol and adds the chosen
 * ones, or a blank one, to a document. beginSearch cancels what is running, lists the services it
 * will ask in activeSearchServices_ and then asks them. Their answers are merged into
 * searchResults_ and their errors collected in failures_, and each reply takes its service off the
 * list; when the list is empty, the spinner stops and the status is shown. The list is also the
 * filter, as a reply from a service that is not on it is dropped. The widgets are made by
 * buildSymbolSearchSheet, which ends by calling windowDidLoad.
 */
#include "RVSymbolSearchSheetController.h"

#include "RVSymbolSearchResultCell.h"

#include "app/RVMainWindowController.h"
#include "app/sourcelist/RVSourceListItem.h"
#include "app/sourcelist/RVSourceListItemsControllers.h"

#include "foundation/RVLog.h"
#include "model/RVDocument.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ArrayController.h"
#include "kit/ui/ImageObject.h"
#include "kit/ui/ObjectItemModel.h"
#include "kit/ui/ProgressIndicator.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

const QString kSearchResultsKey = QStringLiteral("searchResults");

// The entity is the untranslated name that goes to the document and serves as the toolbar item's
// object name. The label is passed through kit::localized when the toolbar is built.
struct Kind
{
    const char *entity;
    const char *label;
};

// The order here is the order of the toolbar's buttons and of instrumentEntityNames.
const std::vector<Kind> &kinds()
{
    static const std::vector<Kind> all = {
        {"Stock", "Stock"}, {"MutualFund", "Mutual Fund"}, {"ETF", "ETF"},         {"Bond", "Bond"},
        {"Index", "Index"}, {"Option", "Option"},          {"Generic", "Generic"},
    };
    return all;
}

// The service's icon as an image object, read once per service.
kit::Ref<kit::ImageObject> iconOfService(const RVInstrumentSearchService &service)
{
    // Keyed by path, so services with the same icon file share one image. A file that fails is
    // remembered as a null reference and is not read again.
    static std::map<QString, kit::Ref<kit::ImageObject>> icons;
    const QString path = service.iconPath();
    if (path.isEmpty())
        return {};
    auto found = icons.find(path);
    if (found == icons.end()) {
        // The file size is tested before loading, so that a huge file is never decoded. The limits
        // themselves still pass: 4194304 bytes, and 1024 pixels on a side.
        QImage image;
        // An icon is small; anything else is not taken.
        if (QFileInfo(path).size() > 4 * 1024 * 1024 || !image.load(path) || image.width() > 1024 ||
            image.height() > 1024)
            image = QImage();
        found = icons
                    .emplace(path,
                             image.isNull() ? kit::Ref<kit::ImageObject>()
                                            : kit::make<kit::ImageObject>(image, QFileInfo(path).baseName()))
                    .first;
    }
    return found->second;
}

} // namespace

// Gives an empty string for an identifier that is unknown or whose kind has no entities;
// windowDidLoad then stays with stocks.
QString RVEntityNameForLibraryItem(const QString &identifier)
{
    // A kind's first entity is the one its new instruments are.
    for (const RVLibraryItemsController::Kind &kind : RVLibraryItemsController::kinds())
        if (identifier == QLatin1String(kind.identifier) && !kind.entities.empty())
            return QString::fromLatin1(kind.entities.front());
    return QString();
}

KIT_CLASS(RVSymbolSearchSheetController, RVSheetController)
{
    using C = RVSymbolSearchSheetController;
    // These names have to match the keys in the willChange and didChange calls of the setters, or
    // observers would miss the changes.
    cls.property("searchResults", &C::searchResults, &C::setSearchResults)
        .property("instrumentEntityName", &C::instrumentEntityName, &C::setInstrumentEntityName);
}

const QStringList &RVSymbolSearchSheetController::instrumentEntityNames()
{
    static const QStringList names = [] {
        QStringList all;
        for (const Kind &kind : kinds())
            all.append(QString::fromLatin1(kind.entity));
        return all;
    }();
    return names;
}

// Finds the document's main window and runs the sheet on it. Null comes back, and no sheet is
// made, when there is no document, its controller is of another class or it has no window.
RVSymbolSearchSheetController *RVSymbolSearchSheetController::runSymbolSearchSheetWithDocument(RVDocument *document)
{
    QWidget *window = nullptr;
    if (document)
        if (auto *holder = dynamic_cast<RVMainWindowControllerHolder *>(document->mainWindowController()))
            window = holder->controller()->mainWindow();
    if (!window)
        return nullptr;
    return runSymbolSearchSheetWithDocument(document, window);
}

RVSymbolSearchSheetController *RVSymbolSearchSheetController::runSymbolSearchSheetWithDocument(RVDocument *document,
                                                                                               QWidget *window)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *sheet = new RVSymbolSearchSheetController(document);
    sheet->runSheetWithWindow(window);
    return sheet;
}

RVSymbolSearchSheetController::RVSymbolSearchSheetController(RVDocument *document)
    : resultsArrayController_(kit::make<kit::ArrayController>()), document_(document)
{
    KIT_ASSERT_MAIN_THREAD();
    // Neither an empty selection nor newly arrived rows lead to a selection of their own, so the
    // Add button stays disabled until the user picks a row.
    resultsArrayController_->setAvoidsEmptySelection(false);
    resultsArrayController_->setSelectsInsertedObjects(false);
}

// The services were given a plain pointer to this client, so they have to forget it before it
// goes.
RVSymbolSearchSheetController::~RVSymbolSearchSheetController() { cancelSearches(); }

// The document is held weakly and may be gone while the sheet is still up, so callers test for
// null.
RVDocument *RVSymbolSearchSheetController::document() const { return document_.lock().get(); }

// Just services of query type "symbol" are choosy, as a symbol has no blanks in it. For them "ABC"
// is one piece and is asked, "Big Fund" makes two and is skipped, and so is "ABC" with a blank in
// front.
bool RVSymbolSearchSheetController::searchTextAsksServiceWithQueryType(const QString &text, const QString &queryType)
{
    if (queryType != QLatin1String("symbol"))
        return true;
    // Pieces between whitespace, empty ones included: a leading or trailing blank makes two.
    static const QRegularExpression whitespace(QStringLiteral("\\s"));
    return text.split(whitespace).size() <= 1;
}

bool RVSymbolSearchSheetController::isListableResult(const kit::Value &result)
{
    if (!result.isDictionary())
        return false;
    const kit::Value &name = result.value(kit::Value("name"));
    const kit::Value &currency = result.value(kit::Value("currency"));
    // A result needs a name and a currency that are text, and the currency must not be empty.
    if (!name.isString() || !currency.isString() || currency.toString().isEmpty())
        return false;
    // A missing symbol does not rule a result out. A result named "abc" with the symbol "ABC" is
    // dropped, as the comparison ignores case.
    const kit::Value &symbol = result.value(kit::Value("symbol"));
    // A name that is merely the symbol says nothing; the symbol is text, never a pattern.
    return !(symbol.isString() && name.toString().compare(symbol.toString(), Qt::CaseInsensitive) == 0);
}

void RVSymbolSearchSheetController::setSearchResults(const kit::Array &results)
{
    willChangeValueForKey(kSearchResultsKey);
    searchResults_ = results;
    didChangeValueForKey(kSearchResultsKey);
    // The array controller is handed the new list explicitly; the change notification above is for
    // observers of this object's property.
    resultsArrayController_->setContent(searchResults_);
}

// The checked toolbar item decides. Until the toolbar exists, or while nothing is checked, the
// last name set is the answer.
QString RVSymbolSearchSheetController::instrumentEntityName() const
{
    if (kinds_)
        if (QAction *checked = kinds_->checkedAction())
            return checked->objectName();
    return pendingEntityName_;
}

void RVSymbolSearchSheetController::setInstrumentEntityName(const QString &entityName)
{
    // A name outside the known kinds changes nothing and notifies nobody.
    if (!instrumentEntityNames().contains(entityName))
        return;
    willChangeValueForKey(u"instrumentEntityName");
    pendingEntityName_ = entityName;
    // setChecked does not emit triggered, so this does not come back here through the toolbar's
    // connections.
    if (kinds_)
        for (QAction *item : kinds_->actions())
            item->setChecked(item->objectName() == entityName);
    didChangeValueForKey(u"instrumentEntityName");
}

void RVSymbolSearchSheetController::windowDidLoad()
{
    // The kind of the library item shown in the main window, else stocks.
    QString entityName = QStringLiteral("Stock");
    if (RVDocument *doc = document())
        if (auto *holder = dynamic_cast<RVMainWindowControllerHolder *>(doc->mainWindowController()))
            if (auto *item =
                    dynamic_cast<RVLibrarySourceListItem *>(holder->controller()->selectedSourceListItemObject())) {
                const QString shown = RVEntityNameForLibraryItem(item->identifier());
                if (!shown.isEmpty())
                    entityName = shown;
            }
    setInstrumentEntityName(entityName);
}

bool RVSymbolSearchSheetController::isActive(const RVInstrumentSearchService &service) const
{
    return std::any_of(activeSearchServices_.begin(), activeSearchServices_.end(),
                       [&](const kit::Ref<RVInstrumentSearchService> &s) { return s.get() == &service; });
}

void RVSymbolSearchSheetController::cancelSearches()
{
    // The services forget this client: nothing of the abandoned search arrives later.
    std::vector<kit::Ref<RVInstrumentSearchService>> running = std::move(activeSearchServices_);
    activeSearchServices_.clear();
    for (const kit::Ref<RVInstrumentSearchService> &service : running)
        service->cancelSearchForClient(this);
    if (progressIndicator_)
        progressIndicator_->stopAnimation();
}

void RVSymbolSearchSheetController::beginSearch()
{
    beginSearch(searchTextField_ ? searchTextField_->text() : QString());
}

void RVSymbolSearchSheetController::beginSearch(const QString &text)
{
    KIT_ASSERT_MAIN_THREAD();
    // Keeps the field in step when the text comes from a caller. Equal text is not set again,
    // which would move the cursor.
    if (searchTextField_ && searchTextField_->text() != text)
        searchTextField_->setText(text);
    // Empty text returns before the cancelling, so a running search and its results are left as
    // they are.
    if (text.isEmpty())
        return;
    // Cancelling comes before the clearing below, so nothing from the old search can land in the
    // new list.
    cancelSearches();
    failures_.clear();
    if (statusLabel_)
        statusLabel_->hide();
    if (progressIndicator_)
        progressIndicator_->startAnimation();
    if (resultTableView_)
        resultTableView_->setFocus();
    setSearchResults({});
    std::vector<kit::Ref<RVInstrumentSearchService>> asked;
    for (const kit::Ref<RVInstrumentSearchService> &service : RVInstrumentSearchService::instrumentSearchServices())
        if (searchTextAsksServiceWithQueryType(text, service->options().value(kit::Value("QueryType")).toString()))
            asked.push_back(service);
    // All are awaited before the first is asked: a service that answers at once must not stop the
    // spinner while the others still work.
    activeSearchServices_ = asked;
    // This happens, for example, when the text has a blank in it and the services all take symbols
    // only. The status line stays hidden and the keyboard goes back to the field.
    if (asked.empty()) {
        if (progressIndicator_)
            progressIndicator_->stopAnimation();
        if (searchTextField_)
            searchTextField_->setFocus();
        return;
    }
    // A service may answer inside the call that asks it, and that answer could lead to the sheet
    // being released. This reference holds the sheet until the loop is done.
    kit::Ref<RVSymbolSearchSheetController> keep(this);
    // The loop runs over its own list, because an immediate answer erases from
    // activeSearchServices_. The isActive test skips the remaining services if the search was
    // cancelled in the meantime.
    for (const kit::Ref<RVInstrumentSearchService> &service : asked)
        if (isActive(*service))
            service->findInstrumentsMatchingString(text, this);
}

void RVSymbolSearchSheetController::instrumentSearchServiceDidFindInstruments(RVInstrumentSearchService &service,
                                                                              const kit::Array &results)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!isActive(service))
        return; // an answer of a search that was given up
    const QString symbology = service.symbology();
    const kit::Ref<kit::ImageObject> icon = iconOfService(service);
    // One pair of notifications spans the whole answer, so observers see a single change however
    // many rows arrive.
    willChangeValueForKey(kSearchResultsKey);
    for (const kit::Value &result : results) {
        if (!isListableResult(result))
            continue;
        // The entry is a copy, so the icon and symbology can be added without touching the
        // service's results.
        kit::Dictionary entry = result.toDictionary();
        if (icon)
            entry.insert(kit::Value("icon"), kit::Value(icon));
        entry.insert(kit::Value("symbology"), kit::Value(symbology));
        const kit::Value &symbol = entry.value(kit::Value("symbol"));
        // Rows are the same when symbol and symbology both match. If two services return "ABC" in
        // one symbology, one row remains: the later answer's values win, and keys that just the
        // earlier one had stay. Under different symbologies there are two rows, and a result
        // without a symbol is always a row of its own.
        bool merged = false;
        if (!symbol.isNull())
            for (kit::Value &listed : searchResults_) {
                const kit::Value &listedSymbology = listed.value(kit::Value("symbology"));
                if (listed.value(kit::Value("symbol")) == symbol && !listedSymbology.isNull() &&
                    listedSymbology == kit::Value(symbology)) {
                    kit::Dictionary &row = listed.mutableDictionary();
                    for (const auto &[key, value] : entry)
                        row.insert(key, value);
                    merged = true;
                    break;
                }
            }
        if (!merged)
            searchResults_.push_back(kit::Value(std::move(entry)));
    }
    didChangeValueForKey(kSearchResultsKey);
    // The table's controller holds the results, not the sheet: it must not keep the sheet alive.
    resultsArrayController_->setContent(searchResults_);
    // Comes last, because for the final service it decides by searchResults_ where the focus goes
    // and what the status says.
    instrumentSearchServiceFinished(service);
}

void RVSymbolSearchSheetController::instrumentSearchServiceFailedWithError(RVInstrumentSearchService &service,
                                                                           const RVError &error)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!isActive(service))
        return;
    RVLog("%s: %@: %@", "-[RVSymbolSearchSheetController instrumentSearchService:failedWithError:]", service.name(),
          error.localizedDescription());
    // A failure does not end the search; its line waits here until the last service has replied.
    failures_.append(kit::format(kit::localized("%@: %@"), service.name(), error.localizedDescription()));
    instrumentSearchServiceFinished(service);
}

void RVSymbolSearchSheetController::instrumentSearchServiceFinished(RVInstrumentSearchService &service)
{
    auto found = std::find_if(activeSearchServices_.begin(), activeSearchServices_.end(),
                              [&](const kit::Ref<RVInstrumentSearchService> &s) { return s.get() == &service; });
    if (found == activeSearchServices_.end())
        return;
    // From here on, another reply from this service is ignored until a new search lists it again.
    activeSearchServices_.erase(found);
    if (!activeSearchServices_.empty())
        return;
    if (progressIndicator_)
        progressIndicator_->stopAnimation();
    // With nothing found, the keyboard returns to the field for another try; otherwise it stays
    // where it is, as beginSearch gave it to the table.
    if (searchResults_.empty() && searchTextField_)
        searchTextField_->setFocus();
    showStatus();
}

void RVSymbolSearchSheetController::showStatus()
{
    if (!statusLabel_)
        return;
    QString text;
    // Failures are shown even when other services found something, but the hint about Add Blank is
    // added just when the list is empty. Results without failures leave the text empty, which
    // hides the label.
    if (!failures_.isEmpty()) {
        text = kit::format(kit::localized("The search failed: %@"), failures_.join(QLatin1Char('\n')));
        if (searchResults_.empty())
            text += QLatin1Char('\n') + kit::localized("Add Blank adds an instrument that you fill in by hand.");
    } else if (searchResults_.empty()) {
        text = kit::localized("No instruments found.");
    }
    // Service names and messages come from outside: shown as text, never as markup.
    statusLabel_->setText(text);
    statusLabel_->setVisible(!text.isEmpty());
}

void RVSymbolSearchSheetController::okPressed()
{
    // When the sheet refuses to end, nothing is cancelled or added and the search goes on.
    if (!commitAndEnd())
        return;
    cancelSearches();
    const kit::Array selected = resultsArrayController_->selectedObjects();
    const QString entityName = instrumentEntityName();
    // The chosen rows go to the document as merged above, with their icon and symbology entries.
    // The checked kind applies to all of them, whatever the services say about each.
    if (RVDocument *doc = document(); doc && !selected.empty())
        doc->addInstrumentsWithInfoDictionaries(selected, entityName);
}

void RVSymbolSearchSheetController::cancelPressed()
{
    cancelSearches();
    RVSheetController::cancelPressed();
}

void RVSymbolSearchSheetController::addBlank()
{
    // Read before the sheet ends, so the choice does not depend on the toolbar outliving endSheet.
    const QString entityName = instrumentEntityName();
    endSheet(1);
    cancelSearches();
    if (RVDocument *doc = document())
        doc->addBlankInstrumentWithEntityName(entityName);
}

// ---- The sheet ----

void buildSymbolSearchSheet(RVSheetController &owner, RVSheetWindow &window)
{
    // The cast relies on this builder being registered just for the symbol search sheet, as
    // registerSymbolSearchSheet does.
    auto &sheet = static_cast<RVSymbolSearchSheetController &>(owner);
    RVSymbolSearchSheetController *self = &sheet;
    window.setWindowTitle(kit::localized("Find Symbol"));
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The kinds, one toggle each; the checked one names what is added.
    auto *toolbar = new QToolBar(&window);
    toolbar->setObjectName(QStringLiteral("instrumentTypeToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolbar->setContentsMargins(8, 4, 8, 4);
    auto *group = new QActionGroup(toolbar);
    group->setExclusive(true);
    for (const Kind &kind : kinds()) {
        QAction *item = toolbar->addAction(kit::localized(kind.label));
        item->setObjectName(QString::fromLatin1(kind.entity));
        item->setCheckable(true);
        group->addAction(item);
        // Like the other handlers here, this one holds a plain pointer to the controller, which
        // therefore has to outlive the widgets. The signal fires on a user's click and not on
        // setChecked.
        QObject::connect(item, &QAction::triggered, toolbar,
                         [self, item] { self->setInstrumentEntityName(item->objectName()); });
    }
    sheet.toolbar_ = toolbar;
    sheet.kinds_ = group;
    column->addWidget(toolbar);

    auto *body = new QVBoxLayout();
    body->setContentsMargins(12, 8, 12, 8);
    body->setSpacing(8);
    auto *searchRow = new QHBoxLayout();
    auto *field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("searchTextField"));
    field->setAccessibleName(kit::localized("Name or Symbol"));
    field->setPlaceholderText(kit::localized("Name or Symbol"));
    field->setClearButtonEnabled(true);
    QObject::connect(field, &QLineEdit::returnPressed, field, [self] { self->beginSearch(); });
    searchRow->addWidget(field, 1);
    auto *search = new QPushButton(kit::localized("Search"), &window);
    search->setObjectName(QStringLiteral("searchButton"));
    // In a dialog, an auto-default button is pressed by the Return key. It is turned off on each
    // button here, so that Return in the field starts a search and does nothing else.
    search->setAutoDefault(false);
    QObject::connect(search, &QPushButton::clicked, search, [self] { self->beginSearch(); });
    searchRow->addWidget(search);
    auto *spinner = new kit::ProgressIndicator(&window);
    spinner->setObjectName(QStringLiteral("progressIndicator"));
    spinner->setDisplayedWhenStopped(false);
    spinner->setFixedSize(18, 18);
    searchRow->addWidget(spinner);
    body->addLayout(searchRow);
    sheet.searchTextField_ = field;
    sheet.progressIndicator_ = spinner;

    auto *table = new QTableView(&window);
    table->setObjectName(QStringLiteral("resultTableView"));
    table->setAccessibleName(kit::localized("Search Results"));
    auto *model = new kit::ObjectItemModel(table);
    // One column is enough, as the delegate draws the whole result from the row's object.
    model->setColumns({kit::ObjectItemModel::Column(QStringLiteral("name"), kit::localized("Name"))});
    model->setArrayController(sheet.resultsArrayController());
    table->setModel(model);
    // Setting the model gives the table a new selection model, so the binding has to come after
    // it. The connection to selectionChanged further down depends on the same order.
    model->bindSelection(table->selectionModel());
    table->setItemDelegateForColumn(0, new RVSymbolSearchResultCell(table));
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height, so the table does not ask the delegate; this keeps the two in
    // agreement.
    table->verticalHeader()->setDefaultSectionSize(RVSymbolSearchResultCell::kRowHeight);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several results can be picked, and okPressed adds them together.
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setMinimumHeight(260);
    // A double click adds, as OK does.
    QObject::connect(table, &QTableView::doubleClicked, table, [self](const QModelIndex &index) {
        if (index.isValid())
            self->okPressed();
    });
    body->addWidget(table, 1);
    sheet.resultTableView_ = table;

    auto *status = new QLabel(&window);
    status->setObjectName(QStringLiteral("statusLabel"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    // Lets the user copy an error message.
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->hide();
    body->addWidget(status);
    sheet.statusLabel_ = status;
    column->addLayout(body, 1);

    // The bottom border: 36 points of buttons.
    auto *bottom = new QWidget(&window);
    bottom->setObjectName(QStringLiteral("bottomBorder"));
    bottom->setFixedHeight(36);
    auto *buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(12, 0, 12, 4);
    auto *blank = new QPushButton(kit::localized("Add Blank"), bottom);
    blank->setObjectName(QStringLiteral("addBlankButton"));
    blank->setAutoDefault(false);
    QObject::connect(blank, &QPushButton::clicked, blank, [self] { self->addBlank(); });
    buttons->addWidget(blank);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(kit::localized("Cancel"), bottom);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *ok = new QPushButton(kit::localized("Add"), bottom);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);
    buttons->addWidget(ok);
    // Add only with something chosen.
    auto follow = [ok, self] { ok->setEnabled(!self->resultsArrayController()->selectedObjects().empty()); };
    // Both signals are needed: a model reset clears the selection without emitting
    // selectionChanged, and the button would stay enabled over an empty selection.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, ok, follow);
    QObject::connect(model, &QAbstractItemModel::modelReset, ok, follow);
    // Sets the state for the start, before either signal has fired.
    follow();
    column->addWidget(bottom);

    window.resize(520, 440);
    window.setMinimumSize(440, 360);
    // Called once the kinds are in place, so that the kind it picks is also checked in the
    // toolbar.
    sheet.windowDidLoad();
    field->setFocus();
}

void registerSymbolSearchSheet()
{
    // Has to run before the first of these sheets builds its window, since the builder is found by
    // this name.
    RVSheetController::registerWindowBuilder(QStringLiteral("RVSymbolSearchSheet"), buildSymbolSearchSheet);
}
