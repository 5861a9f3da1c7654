/*
 * Turns library entries, portfolios, watch lists and their section headers into source-list rows,
 * and carries out what a row does when renamed, deleted, dragged or dropped on. Object-backed rows
 * read label, identifier and children from their managed object at each call; folders build new
 * child items through sortedChildren. A drag travels as typed object lists through
 * RVSourceListPasteboard: the target's validateDrop picks the action, and acceptDrop validates
 * again before it touches the context. Where a deletion asks first, the sheet's callback holds its
 * own references and checks again that the objects still exist.
 */
#include "RVSourceListItem.h"

#include "RVSourceListPasteboard.h"

#include "model/RVAbstractPortfolio.h"
#include "model/RVManagedObject.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"
#include "model/RVWatchLists.h"
#include "portfolio/sheets/RVOpeningTransactionSheetController.h"

#include "kit/Bundle.h"
#include "kit/EntityDescription.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"
#include "kit/SortDescriptor.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Alert.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QStyle>

namespace {

// Gives null for a null object as well as for one without a context, so callers have a single
// pointer to test.
kit::ManagedObjectContext *contextOf(const kit::ManagedObject *object)
{
    return object ? object->managedObjectContext() : nullptr;
}

// Looks the entity up by name in the model of the object's own context and compares with isKindOf,
// so subentities match too. A null object, one without an entity and one that has left its context
// all answer false.
bool isEntity(const kit::ManagedObject *object, const char16_t *name)
{
    if (!object || !object->entity() || !object->managedObjectContext())
        return false;
    // A name the model does not know gives null here, and the answer is then false.
    const kit::EntityDescription *entity =
        object->managedObjectContext()->model().entityNamed(QString::fromUtf16(name));
    return entity && object->entity()->isKindOf(entity);
}

// The object's members of a to-many key, sorted by "type" then "name".
RVSourceListItemList sortedChildren(const kit::ManagedObject *object, bool typeAscending)
{
    // Members already gone are left out before sorting, so a rebuild during a deletion makes no
    // row for them.
    kit::Array members;
    for (kit::ManagedObject *member : object->objects(u"contents"))
        if (member && !RVSourceListObjectIsGone(member))
            members.push_back(kit::Value(kit::Ref<kit::Object>(member)));
    // The type decides first, in the direction the caller asks for; the name, ascending, orders
    // members of equal type. Portfolio folders pass true and watch-list folders false, so the two
    // sections order their types in opposite directions.
    kit::SortDescriptor::sortArray(members,
                                   {kit::SortDescriptor(QStringLiteral("type"), typeAscending),
                                    kit::SortDescriptor(QStringLiteral("name"), true)});
    RVSourceListItemList children;
    // Goes one level deep: a subfolder's own members are read when its item is asked for children.
    // The item objects are new at each call, so a row can be recognised again by its identifier
    // but not by its pointer. A member that is neither a portfolio nor a watch-list kind yields no
    // item and is dropped.
    for (const kit::Value &member : members)
        if (auto item = RVSourceListItemForObject(member.toObject<kit::ManagedObject>()))
            children.push_back(item);
    return children;
}

// The context menu of portfolios, folders and watch lists: Rename, Delete (to the item itself) and
// Duplicate, the smart list's editing before them.
QMenu *standardContextMenu(RVSourceListItemProtocol *item, bool smartList)
{
    // The menu has no parent, so whoever receives it has to own and delete it.
    auto *menu = new QMenu(QStringLiteral("context menu"));
    menu->setObjectName(QStringLiteral("context menu"));
    if (smartList)
        kit::addMenuItem(menu, kit::localized("Edit Smart Watchlist"), QStringLiteral("editSmartList:"));
    kit::addMenuItem(menu, kit::localized("Rename"), QStringLiteral("editSourceListItem:"));
    // Rename and Duplicate carry an action name, while Delete gets a plain menu item with its own
    // connection to this item.
    QAction *remove = kit::addMenuItemWithTitle(menu, kit::localized("Delete"));
    remove->setObjectName(QStringLiteral("removeSourceListItem:"));
    // The lambda holds a reference because a rebuild may drop the item from the tree while the
    // menu is open. The connection has the menu as its context object, so it ends, and the
    // reference is released, when the menu is destroyed.
    kit::Ref<RVSourceListItemProtocol> keep(item);
    QObject::connect(remove, &QAction::triggered, menu, [keep] {
        // Asked for when the entry is chosen, not when the menu is built. Null when no window of
        // the application is active.
        QWidget *window = QApplication::activeWindow();
        keep->removeSourceListItem(window);
    });
    kit::addMenuItem(menu, kit::localized("Duplicate"), QStringLiteral("duplicate:"));
    return menu;
}

// An informational alert sheet; `didEnd` gets the return code and whether the box was ticked.
void runAlert(QWidget *window, const QString &message, const QString &informative, const QString &defaultButton,
              const QString &alternateButton, bool suppression, std::function<void(int, bool)> didEnd)
{
    // The third button's title is left empty; an empty alternate title is likewise passed for
    // plain notices that offer nothing to choose.
    kit::Alert *alert =
        kit::Alert::alertWithMessageText(message, defaultButton, alternateButton, QString(), informative, window);
    alert->setObjectName(QStringLiteral("sourceListAlert"));
    if (suppression)
        alert->setShowsSuppressionButton(true);
    // The closure owns didEnd, so what a caller passes must own or reference-count all it uses and
    // not point to the caller's locals. An empty didEnd is allowed, for notices whose answer does
    // not matter.
    alert->beginSheetModalForWindow(window, [alert, suppression, didEnd = std::move(didEnd)](int code) {
        // The box is read when the sheet ends, so its final state counts. Without suppression the
        // result is false and the button is not asked for.
        const bool ticked = suppression && alert->suppressionButton() && alert->suppressionButton()->isChecked();
        if (didEnd)
            didEnd(code, ticked);
    });
}

// Deletes after asking with a suppression box; the key is stored when the box is ticked, whichever
// button ends the sheet.
void confirmWithSuppression(QWidget *window, const QString &key, const QString &message, const QString &informative,
                            const QString &defaultButton, std::function<void()> confirmed)
{
    // With the key already stored, confirmed runs before this function returns and no sheet
    // appears. Callers must therefore have everything ready before the call and not count on a
    // later callback.
    if (kit::UserDefaults::standard().boolForKey(key)) {
        confirmed();
        return;
    }
    runAlert(window, message, informative, defaultButton, kit::localized("Cancel"), true,
             [key, confirmed = std::move(confirmed)](int code, bool ticked) {
                 // Storing the tick is separate from the answer. Ticked and Cancel: the key is set
                 // and nothing is deleted now, but the next call with this key goes straight to
                 // confirmed.
                 if (ticked)
                     kit::UserDefaults::standard().setBoolForKey(true, key);
                 if (code == kit::Alert::DefaultReturn)
                     confirmed();
             });
}

// Whether `ancestor` is `object` or holds it through the parent key.
bool isSelfOrAncestor(const kit::ManagedObject *ancestor, const kit::ManagedObject *object, const char16_t *parentKey)
{
    // Walks upwards from object. With Top holding Mid holding Leaf, asking whether Top is above
    // Leaf visits Leaf, Mid, Top and answers true; asking whether Leaf is above Top visits Top
    // alone and answers false. The guard ends the walk after 10000 steps, so a ring in the parent
    // chain cannot hang the program.
    int guard = 0;
    for (const kit::ManagedObject *walk = object; walk && guard < 10000; walk = walk->object(parentKey), ++guard)
        if (walk == ancestor)
            return true;
    return false;
}

} // namespace

// ---- Protocol and plain items ----

KIT_CLASS(RVSourceListItemProtocol, kit::Object) { }

// Builds the text from the class name and the current label, so it changes when the item is
// renamed.
QString RVSourceListItemProtocol::description() const { return className() + QStringLiteral(": ") + label(); }

KIT_CLASS(RVSourceListItem, RVSourceListItemProtocol)
{
    cls.property("label", [](const RVSourceListItem &item) { return kit::Value(item.label()); });
    cls.property("identifier", [](const RVSourceListItem &item) { return kit::Value(item.identifier()); });
}

RVSourceListItem::RVSourceListItem(const QString &label, const QString &identifier, const QString &image,
                                   std::optional<RVSourceListItemList> children)
    : label_(label), identifier_(identifier), image_(image), children_(std::move(children))
{ }

// A provider, once set, takes precedence over the stored list and is called anew each time, so its
// result follows the model without the item being told of changes.
std::optional<RVSourceListItemList> RVSourceListItem::children() const
{
    if (provider_)
        return provider_();
    return children_;
}

KIT_CLASS(RVSectionHeaderItem, RVSourceListItem) { }

// Starts with an empty list rather than no list. Since the controller does not show a root without
// children, the header stays out of sight until it is given some.
RVSectionHeaderItem::RVSectionHeaderItem(const QString &label, const QString &identifier,
                                         kit::ManagedObjectContext *context, QString dataType, QString entityName,
                                         QString parentKey)
    : RVSourceListItem(label, identifier, QString(), RVSourceListItemList()), context_(context),
      dataType_(std::move(dataType)), entityName_(std::move(entityName)), parentKey_(std::move(parentKey))
{ }

// A drop on a header means moving to the top level, which is the same as having no parent. The
// strong reference from lock() is kept in a local so that the context outlives the objects read
// from it.
Qt::DropAction RVSectionHeaderItem::validateDrop(const QMimeData &data) const
{
    auto context = context_.lock();
    // Only objects of the header's data type and entity that can be read in its context count.
    // None, or more than one, refuses the drop.
    const auto objects = RVSourceListPasteboard::readObjects(data, dataType_, context.get(), entityName_);
    if (objects.size() != 1)
        return Qt::IgnoreAction;
    // Only a nested item moves; one at the top level already stays.
    return objects.front()->object(parentKey_) ? Qt::MoveAction : Qt::IgnoreAction;
}

bool RVSectionHeaderItem::acceptDrop(const QMimeData &data, QWidget *)
{
    // This check has to come first: it establishes that exactly one object can be read, and
    // front() below relies on that.
    if (validateDrop(data) == Qt::IgnoreAction)
        return false;
    auto context = context_.lock();
    const auto objects = RVSourceListPasteboard::readObjects(data, dataType_, context.get(), entityName_);
    // Clearing the parent key is the whole move. The context then processes the change at once
    // instead of leaving it pending.
    objects.front()->setObject(parentKey_, nullptr);
    context->processPendingChanges();
    return true;
}

KIT_CLASS(RVPortfoliosHeaderItem, RVSectionHeaderItem) { }

// The parent key must be the one RVPortfolioSourceListItem::acceptDrop sets, because this header
// clears it to bring an item out of its folder. With another key the two drops would no longer
// undo each other.
RVPortfoliosHeaderItem::RVPortfoliosHeaderItem(kit::ManagedObjectContext *context)
    : RVSectionHeaderItem(kit::localized("PORTFOLIOS"), QStringLiteral("portfolios"), context, RVPortfolioDataType,
                          QStringLiteral("AbstractPortfolio"), QStringLiteral("parent"))
{ }

KIT_CLASS(RVWatchListsHeaderItem, RVSectionHeaderItem) { }

// Watch lists hang on the key "folder", where portfolios use "parent";
// RVWatchListSourceListItem::acceptDrop writes the same key.
RVWatchListsHeaderItem::RVWatchListsHeaderItem(kit::ManagedObjectContext *context)
    : RVSectionHeaderItem(kit::localized("WATCHLISTS"), QStringLiteral("watchlists"), context, RVWatchListDataType,
                          QStringLiteral("WatchListOrFolder"), QStringLiteral("folder"))
{ }

// ---- LIBRARY kinds ----

KIT_CLASS(RVLibrarySourceListItem, RVSourceListItem) { }

RVLibrarySourceListItem::RVLibrarySourceListItem(const QString &identifier, const QString &label, const QString &image,
                                                 kit::ArrayController *instrumentArrayController)
    : RVSourceListItem(label, identifier, image), instrumentArrayController_(instrumentArrayController)
{ }

// Writes everything the array controller currently arranges, not just its selection. An empty
// arrangement still returns true; false means that there is no controller.
bool RVLibrarySourceListItem::writeAllRowsToPasteboard(QMimeData &data) const
{
    if (!instrumentArrayController_)
        return false;
    std::vector<kit::ManagedObject *> instruments;
    for (const kit::Value &value : instrumentArrayController_->arrangedObjects())
        if (auto *instrument = value.toObject<kit::ManagedObject>())
            instruments.push_back(instrument);
    RVSourceListPasteboard::writeObjects(data, RVInstrumentDataType, instruments);
    return true;
}

// Deletes all the given instruments or none. One instrument with transactions is enough to refuse
// the whole request; otherwise the user is asked once for all of them.
void RVLibrarySourceListItem::promptToDeleteObjects(const std::vector<kit::Ref<kit::ManagedObject>> &instruments,
                                                    QWidget *window)
{
    if (instruments.empty())
        return;
    QStringList withTransactions;
    kit::Array selection;
    // One pass collects both the objects to select and the names of those that have transactions,
    // and the second list decides which alert follows.
    for (const auto &instrument : instruments) {
        selection.push_back(kit::Value(kit::Ref<kit::Object>(instrument.get())));
        if (!instrument->objects(u"instrumentTransactions").empty())
            withTransactions.push_back(instrument->value(u"name").toString());
    }
    // The selection is set before either alert opens, so the list behind the sheet shows the
    // instruments in question.
    if (instrumentArrayController_)
        instrumentArrayController_->setSelectedObjects(selection);
    if (!withTransactions.isEmpty()) {
        QString text;
        // The wording depends on how many instruments were passed, not on how many are blocked.
        // With three passed and one blocked, the plural text appears and lists that one name.
        if (instruments.size() == 1) {
            text = kit::format(kit::localized("The instrument '%@' has associated transactions."),
                               withTransactions.front());
        } else {
            text = kit::localized("The following instruments have associated transactions:") + QLatin1Char('\n');
            for (const QString &name : withTransactions)
                text += kit::format(QStringLiteral("\n\t%@"), name);
        }
        runAlert(window, kit::localized("Cannot delete instruments with associated transactions"), text,
                 kit::localized("OK"), QString(), false, {});
        return;
    }
    const bool one = instruments.size() == 1;
    kit::Ref<RVLibrarySourceListItem> self(this);
    // A copy of the references keeps the objects alive until the sheet is answered, whatever the
    // caller does with its own vector.
    std::vector<kit::Ref<kit::ManagedObject>> doomed = instruments;
    runAlert(window,
             one ? kit::localized("Delete the selected instrument from the library?")
                 : kit::localized("Delete the selected instruments from the library?"),
             one ? kit::localized("The instrument will be removed from the library.")
                 : kit::localized("The instruments will be removed from the library."),
             one ? kit::localized("Delete Instrument") : kit::localized("Delete Instruments"), kit::localized("Cancel"),
             false, [self, doomed, one](int code, bool) {
                 if (code != kit::Alert::DefaultReturn)
                     return;
                 // The first instrument's context serves for all, so the instruments must belong
                 // to the same context. The early return on an empty list is what allows front()
                 // here.
                 kit::ManagedObjectContext *context = contextOf(doomed.front().get());
                 if (!context)
                     return;
                 kit::UndoManager *undo = context->undoManager();
                 // Pending changes are processed before the group opens, so that earlier edits
                 // stay out of it, and again before it closes, so that the deletions fall inside.
                 // One undo then brings all the instruments back.
                 context->processPendingChanges();
                 if (undo) {
                     undo->beginUndoGrouping();
                     undo->setActionName(one ? kit::localized("Delete Instrument")
                                             : kit::localized("Delete Instruments"));
                 }
                 // An instrument may have been deleted while the sheet was open; such ones are
                 // skipped and the rest still go.
                 for (const auto &instrument : doomed)
                     if (!RVSourceListObjectIsGone(instrument))
                         context->deleteObject(instrument.get());
                 context->processPendingChanges();
                 if (undo)
                     undo->endUndoGrouping();
             });
}

// ---- Portfolios and portfolio folders ----

KIT_CLASS(RVPortfolioSourceListItem, RVSourceListItemProtocol) { }

RVPortfolioSourceListItem::RVPortfolioSourceListItem(kit::ManagedObject *portfolio) : object_(portfolio) { }

// Rests on isEntity, so a folder that has lost its context no longer counts as one, and children()
// then gives no list.
bool RVPortfolioSourceListItem::isFolder() const { return isEntity(object_.get(), u"PortfolioFolder"); }

QString RVPortfolioSourceListItem::label() const { return object_->value(u"name").toString(); }

// The change is processed straight away if the object still has a context; the name is set in
// either case.
void RVPortfolioSourceListItem::setLabel(const QString &label)
{
    object_->setValue(u"name", kit::Value(label));
    if (auto *context = contextOf(object_.get()))
        context->processPendingChanges();
}

// Comes from the object and not from its name, so a renamed row keeps its expansion and selection,
// which the controller restores by identifier.
QString RVPortfolioSourceListItem::identifier() const { return object_->uriRepresentation(); }

// The name must not be empty, because the controller treats a row without an image as a group row
// that cannot be selected.
QString RVPortfolioSourceListItem::image() const
{
    return isFolder() ? QStringLiteral("folder_16") : QStringLiteral("accounting_16");
}

// No list marks a portfolio, which can never hold rows; an empty list marks a folder that happens
// to have none.
std::optional<RVSourceListItemList> RVPortfolioSourceListItem::children() const
{
    if (!isFolder())
        return std::nullopt;
    return sortedChildren(object_.get(), true);
}

QMenu *RVPortfolioSourceListItem::contextMenu() { return standardContextMenu(this, false); }

// Three outcomes: an empty folder goes at once, a folder with contents is refused with a notice,
// and a portfolio goes after a confirmation.
void RVPortfolioSourceListItem::removeSourceListItem(QWidget *window)
{
    kit::Ref<kit::ManagedObject> object = object_;
    // Captures the managed object rather than this item, since a rebuild may release the item
    // before the sheet is answered. The object can be gone by then too, hence the test at the
    // start.
    auto deleteIt = [object] {
        if (RVSourceListObjectIsGone(object))
            return;
        // Objects of the application's own model class go through their own deleteObject; the
        // context deletes any others directly.
        if (auto *model = dynamic_cast<RVManagedObject *>(object.get()))
            model->deleteObject();
        else if (auto *context = contextOf(object.get()))
            context->deleteObject(object.get());
        // The context is asked for again after the deletion, as the object may no longer have one.
        if (auto *context = contextOf(object.get()))
            context->processPendingChanges();
    };
    if (isFolder()) {
        if (object->objects(u"contents").empty()) {
            deleteIt();
            return;
        }
        runAlert(window, kit::localized("Cannot delete a non-empty portfolio folder."),
                 kit::localized("Please remove all subfolders and portfolios and try again."), kit::localized("OK"),
                 QString(), false, {});
        return;
    }
    runAlert(
        window, kit::format(kit::localized("Are you sure you want to delete the portfolio \"%@\"?"), label()),
        kit::localized(
            "The instruments in the portfolio will not be deleted from the library, but the transaction history will be lost."),
        kit::localized("Delete"), kit::localized("Cancel"), false, [deleteIt](int code, bool) {
            if (code == kit::Alert::DefaultReturn)
                deleteIt();
        });
}

bool RVPortfolioSourceListItem::writeAllRowsToPasteboard(QMimeData &data) const
{
    RVSourceListPasteboard::writeObjects(data, RVPortfolioDataType, {object_.get()});
    return true;
}

// A folder takes one portfolio or folder, as a move. A portfolio takes one instrument, as a copy,
// or transactions, as a move. acceptDrop relies on this difference in the action to tell the two
// kinds apart.
Qt::DropAction RVPortfolioSourceListItem::validateDrop(const QMimeData &data) const
{
    kit::ManagedObjectContext *context = contextOf(object_.get());
    if (!context)
        return Qt::IgnoreAction;
    if (isFolder()) {
        const auto dragged = RVSourceListPasteboard::readObjects(data, RVPortfolioDataType, context,
                                                                 QStringLiteral("AbstractPortfolio"));
        if (dragged.size() != 1)
            return Qt::IgnoreAction;
        // The search for the dragged object runs from this folder upwards. Finding it there means
        // that the move would close the parent chain into a ring.
        kit::ManagedObject *object = dragged.front().get();
        // Not into the folder that holds it, not into itself or below itself.
        if (object->object(u"parent") == object_.get() || isSelfOrAncestor(object, object_.get(), u"parent"))
            return Qt::IgnoreAction;
        // An empty currency on either side sets no condition, and an object that is not an
        // RVAbstractPortfolio counts as having none. A folder in USD refuses a portfolio in EUR,
        // while a folder without a currency takes both.
        auto *folder = dynamic_cast<RVAbstractPortfolio *>(object_.get());
        auto *moved = dynamic_cast<RVAbstractPortfolio *>(object);
        const QString folderCurrency = folder ? folder->currency() : QString();
        const QString movedCurrency = moved ? moved->currency() : QString();
        if (folderCurrency.isEmpty() || movedCurrency.isEmpty() || folderCurrency == movedCurrency)
            return Qt::MoveAction;
        return Qt::IgnoreAction;
    }
    // A portfolio: instruments (exactly one opens the buy sheet) or transactions, whichever comes first.
    const QStringList formats = data.formats();
    const QString instrumentsType = RVSourceListPasteboard::mimeTypeForDataType(RVInstrumentDataType);
    const QString transactionsType = RVSourceListPasteboard::mimeTypeForDataType(RVTransactionsDataType);
    // The order of formats in the data decides: the first of the two types found settles the
    // answer, even when it is a refusal. A dragged watch list also carries its instruments, so a
    // list with a single instrument can be dropped on a portfolio.
    for (const QString &format : formats) {
        if (format == instrumentsType) {
            // Counts the URIs before resolving them. Two dragged instruments of which only one
            // exists here are refused, and not taken for a drag of one.
            if (RVSourceListPasteboard::readURIs(data, RVInstrumentDataType).size() != 1)
                return Qt::IgnoreAction;
            return RVSourceListPasteboard::readObjects(data, RVInstrumentDataType, context,
                                                       QStringLiteral("Instrument"))
                        .size() == 1
                ? Qt::CopyAction
                : Qt::IgnoreAction;
        }
        if (format == transactionsType) {
            // The URIs are read as well as the objects to notice those that could not be resolved:
            // three URIs and two transactions found refuse the whole drop.
            const QStringList uris = RVSourceListPasteboard::readURIs(data, RVTransactionsDataType);
            const auto transactions = RVSourceListPasteboard::readObjects(data, RVTransactionsDataType, context,
                                                                          QStringLiteral("Transaction"));
            // Every transaction must be one of this store, of another portfolio in this currency.
            if (transactions.empty() || transactions.size() != std::size_t(uris.size()))
                return Qt::IgnoreAction;
            auto *target = dynamic_cast<RVAbstractPortfolio *>(object_.get());
            // One unsuitable transaction refuses all of them, so a move is never offered for a
            // part of the drag.
            for (const auto &object : transactions) {
                auto *transaction = dynamic_cast<RVTransaction *>(object.get());
                RVPortfolio *owner = transaction ? transaction->portfolio() : nullptr;
                if (!owner || owner == object_.get() || !target || owner->currency() != target->currency())
                    return Qt::IgnoreAction;
            }
            return Qt::MoveAction;
        }
    }
    return Qt::IgnoreAction;
}

// Validates again, since everything below depends on it: a context that is not null, a first
// element to take, and the action that selects the branch.
bool RVPortfolioSourceListItem::acceptDrop(const QMimeData &data, QWidget *window)
{
    const Qt::DropAction action = validateDrop(data);
    if (action == Qt::IgnoreAction)
        return false;
    kit::ManagedObjectContext *context = contextOf(object_.get());
    if (isFolder()) {
        const auto dragged = RVSourceListPasteboard::readObjects(data, RVPortfolioDataType, context,
                                                                 QStringLiteral("AbstractPortfolio"));
        dragged.front()->setObject(u"parent", object_.get());
        context->processPendingChanges();
        return true;
    }
    auto *portfolio = dynamic_cast<RVPortfolio *>(object_.get());
    if (!portfolio)
        return false;
    // Copy stands for the single instrument. Nothing is added to the portfolio here; the result
    // only says whether the buy sheet could be started.
    if (action == Qt::CopyAction) {
        const auto instruments =
            RVSourceListPasteboard::readObjects(data, RVInstrumentDataType, context, QStringLiteral("Instrument"));
        auto *instrument = dynamic_cast<RVManagedObject *>(instruments.front().get());
        return RVOpeningTransactionSheetController::runBuySheetWithWindow(window, instrument, portfolio) != nullptr;
    }
    const auto objects =
        RVSourceListPasteboard::readObjects(data, RVTransactionsDataType, context, QStringLiteral("Transaction"));
    std::vector<RVTransaction *> transactions;
    for (const auto &object : objects)
        if (auto *transaction = dynamic_cast<RVTransaction *>(object.get()))
            transactions.push_back(transaction);
    kit::UndoManager *undo = context->undoManager();
    // Same order as for deleting instruments: process, open the group, change, process, close.
    // Without the first step, earlier edits could be undone together with this move.
    context->processPendingChanges();
    if (undo) {
        undo->beginUndoGrouping();
        undo->setActionName(kit::localized("Move Transactions"));
    }
    // The result is kept until the group is closed, so that a move that fails does not leave the
    // undo manager with an open group.
    const bool moved = portfolio->addTransactionsFromArray(transactions);
    context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
    return moved;
}

// ---- Watch lists, folders and smart lists ----

KIT_CLASS(RVWatchListSourceListItem, RVSourceListItemProtocol) { }

RVWatchListSourceListItem::RVWatchListSourceListItem(kit::ManagedObject *list) : object_(list) { }

// Callers compare this name exactly, unlike isEntity, which also accepts subentities. An object
// without an entity gives an empty string and so falls into the callers' last case.
QString RVWatchListSourceListItem::entityName() const
{
    return object_->entity() ? object_->entity()->name() : QString();
}

QString RVWatchListSourceListItem::label() const { return object_->value(u"name").toString(); }

void RVWatchListSourceListItem::setLabel(const QString &label)
{
    object_->setValue(u"name", kit::Value(label));
    if (auto *context = contextOf(object_.get()))
        context->processPendingChanges();
}

QString RVWatchListSourceListItem::identifier() const { return object_->uriRepresentation(); }

// Any entity other than a folder or a smart list gets the plain list image, so the name is never
// empty and the row stays selectable.
QString RVWatchListSourceListItem::image() const
{
    const QString entity = entityName();
    if (entity == QLatin1String("WatchListFolder"))
        return QStringLiteral("folder_16");
    if (entity == QLatin1String("SmartWatchList"))
        return QStringLiteral("smartlist");
    return QStringLiteral("list");
}

// As with portfolios, no list marks a leaf and an empty list an empty folder; here the types sort
// in descending order.
std::optional<RVSourceListItemList> RVWatchListSourceListItem::children() const
{
    if (entityName() != QLatin1String("WatchListFolder"))
        return std::nullopt;
    return sortedChildren(object_.get(), false);
}

QMenu *RVWatchListSourceListItem::contextMenu()
{
    return standardContextMenu(this, entityName() == QLatin1String("SmartWatchList"));
}

// Picks a key and texts by kind, then leaves the asking to confirmWithSuppression. Empty folders
// and lists without instruments are deleted without a question, whereas a smart list reaches the
// confirmation whatever it contains.
void RVWatchListSourceListItem::removeSourceListItem(QWidget *window)
{
    kit::Ref<kit::ManagedObject> object = object_;
    // Holds the managed object, not the item, and may run at once or when the sheet ends; in the
    // second case the object can have disappeared meanwhile.
    auto deleteIt = [object] {
        if (RVSourceListObjectIsGone(object))
            return;
        if (auto *context = contextOf(object.get())) {
            context->deleteObject(object.get());
            context->processPendingChanges();
        }
    };
    const QString entity = entityName();
    auto *list = dynamic_cast<RVAbstractWatchList *>(object.get());
    QString key, message, informative;
    if (entity == QLatin1String("WatchListFolder")) {
        if (object->objects(u"contents").empty())
            return deleteIt();
        // Each kind has a key of its own, so switching off the question for folders leaves it on
        // for lists and smart lists.
        key = QStringLiteral("SuppressWatchListFolderDeleteWarning");
        message = kit::localized("Are you sure you want to delete the folder \"%@\"?");
        informative = kit::localized("All watchlists and folders inside the folder will also be deleted.");
    } else if (entity == QLatin1String("SmartWatchList")) {
        key = QStringLiteral("SuppressSmartWatchListDeleteWarning");
        message = kit::localized("Are you sure you want to delete the smart watchlist \"%@\"?");
        informative = kit::localized("The instruments in the smart watchlist will not be deleted from the library.");
    } else {
        if (!list || list->instruments().isEmpty())
            return deleteIt();
        key = QStringLiteral("SuppressWatchListDeleteWarning");
        message = kit::localized("Are you sure you want to delete the watchlist \"%@\"?");
        informative = kit::localized("The instruments in the watchlist will not be deleted from the library.");
    }
    // The chosen message still contains its %@ placeholder, which is filled with the current label
    // here, once for all three kinds.
    confirmWithSuppression(window, key, kit::format(message, label()), informative, kit::localized("Delete"), deleteIt);
}

// Writes two types into the same data. The instruments let the list be dropped on another watch
// list or a portfolio; the list object itself lets it be moved into a folder or to the top level.
// An object that is not an RVAbstractWatchList gives an empty instrument list.
bool RVWatchListSourceListItem::writeAllRowsToPasteboard(QMimeData &data) const
{
    std::vector<kit::ManagedObject *> instruments;
    if (auto *list = dynamic_cast<RVAbstractWatchList *>(object_.get()))
        for (const kit::Value &value : list->instruments())
            if (auto *instrument = value.toObject<kit::ManagedObject>())
                instruments.push_back(instrument);
    RVSourceListPasteboard::writeObjects(data, RVInstrumentDataType, instruments);
    RVSourceListPasteboard::writeObjects(data, RVWatchListDataType, {object_.get()});
    return true;
}

// A folder takes one list or folder and refuses its present holder, itself and its own
// descendants. A plain list takes instruments as a copy. Smart lists take nothing.
Qt::DropAction RVWatchListSourceListItem::validateDrop(const QMimeData &data) const
{
    kit::ManagedObjectContext *context = contextOf(object_.get());
    const QString entity = entityName();
    if (entity == QLatin1String("WatchListFolder")) {
        const auto dragged = RVSourceListPasteboard::readObjects(data, RVWatchListDataType, context,
                                                                 QStringLiteral("WatchListOrFolder"));
        if (dragged.size() != 1)
            return Qt::IgnoreAction;
        kit::ManagedObject *object = dragged.front().get();
        if (object->object(u"folder") == object_.get() || isSelfOrAncestor(object, object_.get(), u"folder"))
            return Qt::IgnoreAction;
        return Qt::MoveAction;
    }
    if (entity == QLatin1String("WatchList"))
        return validatePaste(object_.get(), data) ? Qt::CopyAction : Qt::IgnoreAction;
    return Qt::IgnoreAction;
}

// The entity selects the branch here just as in validateDrop, so a new kind of row has to be added
// in both.
bool RVWatchListSourceListItem::acceptDrop(const QMimeData &data, QWidget *)
{
    if (validateDrop(data) == Qt::IgnoreAction)
        return false;
    kit::ManagedObjectContext *context = contextOf(object_.get());
    if (entityName() == QLatin1String("WatchListFolder")) {
        const auto dragged = RVSourceListPasteboard::readObjects(data, RVWatchListDataType, context,
                                                                 QStringLiteral("WatchListOrFolder"));
        dragged.front()->setObject(u"folder", object_.get());
        context->processPendingChanges();
        return true;
    }
    return acceptPaste(object_.get(), data);
}

// One instrument that the list does not hold yet is enough. Of three dragged with two already
// present the answer is true, and acceptPaste adds the third; with all three present it is false.
// Smart lists, folders and null fail the entity test unless the model derives them from WatchList.
bool RVWatchListSourceListItem::validatePaste(kit::ManagedObject *watchList, const QMimeData &data)
{
    if (!isEntity(watchList, u"WatchList"))
        return false;
    for (const auto &instrument : RVSourceListPasteboard::readObjects(data, RVInstrumentDataType, contextOf(watchList),
                                                                      QStringLiteral("Instrument")))
        if (!watchList->containsObject(u"instruments", instrument.get()))
            return true;
    return false;
}

// Can be called without validatePaste, as it runs that check itself; this also rules out a null
// list before its context is used.
bool RVWatchListSourceListItem::acceptPaste(kit::ManagedObject *watchList, const QMimeData &data)
{
    if (!validatePaste(watchList, data))
        return false;
    kit::ManagedObjectContext *context = contextOf(watchList);
    // Membership is tested again for each instrument, because validation only established that at
    // least one is new.
    for (const auto &instrument :
         RVSourceListPasteboard::readObjects(data, RVInstrumentDataType, context, QStringLiteral("Instrument")))
        if (!watchList->containsObject(u"instruments", instrument.get()))
            watchList->addObject(u"instruments", instrument.get());
    context->processPendingChanges();
    return true;
}

// Takes the instruments out of the list's relation and leaves the objects themselves alone, in
// contrast to the library's function of the same name. Does nothing for a list that is not a
// WatchList or for an empty selection.
void RVWatchListSourceListItem::promptToDeleteObjects(kit::ManagedObject *watchList,
                                                      const std::vector<kit::Ref<kit::ManagedObject>> &instruments,
                                                      QWidget *window)
{
    if (!isEntity(watchList, u"WatchList") || instruments.empty())
        return;
    kit::Ref<kit::ManagedObject> list(watchList);
    std::vector<kit::Ref<kit::ManagedObject>> doomed = instruments;
    // Owns the list and the instruments, since it runs either immediately, when the question is
    // suppressed, or after the sheet. If the list has been deleted by then, it returns before an
    // undo group is opened.
    auto removeThem = [list, doomed] {
        kit::ManagedObjectContext *context = contextOf(list.get());
        if (!context || RVSourceListObjectIsGone(list))
            return;
        kit::UndoManager *undo = context->undoManager();
        context->processPendingChanges();
        if (undo) {
            undo->beginUndoGrouping();
            undo->setActionName(kit::localized("Remove From Watchlist"));
        }
        // All removals share one undo group, so a single undo puts every instrument back into the
        // list.
        for (const auto &instrument : doomed)
            list->removeObject(u"instruments", instrument.get());
        context->processPendingChanges();
        if (undo)
            undo->endUndoGrouping();
    };
    const bool one = instruments.size() == 1;
    confirmWithSuppression(window, QStringLiteral("SuppressInstrumentRemoveFromListWarning"),
                           one ? kit::localized("Delete the selected instrument from the watchlist?")
                               : kit::localized("Delete the selected instruments from the watch-list?"),
                           one ? kit::localized("The instrument will not be removed from the library.")
                               : kit::localized("The instruments will not be removed from the library."),
                           one ? kit::localized("Delete Instrument") : kit::localized("Delete Instruments"),
                           removeThem);
}

// ---- Helpers ----

kit::Ref<RVSourceListItemProtocol> RVSourceListItemForObject(kit::ManagedObject *object)
{
    // Folders get the same class as the portfolios or lists they hold, and that class tells them
    // apart by entity later on. Objects of any other entity, and null, give an empty reference,
    // which sortedChildren skips.
    if (isEntity(object, u"AbstractPortfolio"))
        return kit::make<RVPortfolioSourceListItem>(object);
    if (isEntity(object, u"WatchListOrFolder"))
        return kit::make<RVWatchListSourceListItem>(object);
    return {};
}

QIcon RVSourceListImage(const QString &name)
{
    // An empty name gives a null icon, not the generic file icon at the end, so section headers
    // stay without a picture.
    if (name.isEmpty())
        return QIcon();
    // A PNG is preferred to an SVG of the same name, and a path counts only if the file exists.
    for (const QString &type : {QStringLiteral("png"), QStringLiteral("svg")}) {
        const QString path = kit::Bundle::main().pathForResource(name, type);
        if (!path.isEmpty() && QFileInfo::exists(path))
            return QIcon(path);
    }
    // Images the bundle lacks: the desktop's own icons of the same meaning.
    QStyle *style = QApplication::style();
    // These names must match those returned by the items' image() functions; a name not listed
    // here ends up with the generic file icon.
    if (name == QLatin1String("folder_16"))
        return style->standardIcon(QStyle::SP_DirIcon);
    if (name == QLatin1String("smartlist"))
        return style->standardIcon(QStyle::SP_FileDialogContentsView);
    if (name == QLatin1String("list"))
        return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    if (name == QLatin1String("accounting_16"))
        return style->standardIcon(QStyle::SP_DriveHDIcon);
    return style->standardIcon(QStyle::SP_FileIcon);
}
