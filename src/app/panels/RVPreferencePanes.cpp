/*
 * Builds the preference panes in code and keeps them in step with the user defaults or with the
 * document's database. The general, label and portfolio panes bind their controls directly to
 * default keys, so they have no save step. The income and sector panes list managed objects: an
 * array controller feeds each table, a change in the context fetches the lists again, and a new
 * row goes through addObject, which holds automatic saves while the row is being named. Named
 * objects are deleted only after a confirmation. The registration at the end ties each builder to
 * the identifier its pane hands to the base class.
 */
#include "RVPreferencePanes.h"

#include "foundation/RVLenientFormatters.h"
#include "foundation/RVLog.h"
#include "gui/RVColorLabelController.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVLotChain.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/RunLoop.h"
#include "kit/SortDescriptor.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"
#include "kit/ui/HelpViewer.h"
#include "kit/ui/Binding.h"
#include "kit/ui/ObjectItemModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Used where the default is registered; the check box in the general pane spells the same key out,
// so the two must change together.
const QString kRememberViewSettingsKey = QStringLiteral("RememberViewSettingsForEachSource");

QPushButton *smallButton(const QString &text, const QString &objectName, const QString &accessibleName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(accessibleName);
    // In a dialog, an auto-default button could be pressed by Return, the key that also ends the
    // editing of a name.
    button->setAutoDefault(false);
    button->setFixedSize(28, 24);
    return button;
}

// Shows an alert as a sheet of the window; `didEnd` gets the return code.
void runAlertSheet(QWidget *window, const QString &title, const QString &defaultButton, const QString &alternateButton,
                   const QString &text, std::function<void(int)> didEnd)
{
    // Callers pass an empty alternate button when there is nothing to choose, and an empty text
    // when the title says it all.
    kit::Alert *alert =
        kit::Alert::alertWithMessageText(title, defaultButton, alternateButton, QString(), text, window);
    alert->setIcon(QMessageBox::Information);
    // The callback is moved into the sheet's handler because the answer comes after this function
    // has returned. An empty callback is allowed, for alerts that only inform.
    alert->beginSheetModalForWindow(window, [didEnd = std::move(didEnd)](int code) {
        if (didEnd)
            didEnd(code);
    });
}

// The name column's editor: an empty name is refused with the pane's message, the old name stays.
class NameDelegate : public QStyledItemDelegate
{
public:
    // The parent must be the table that uses the delegate: eventFilter casts it to a view to find
    // the cell that has to be edited again.
    NameDelegate(const QString &message, QObject *parent) : QStyledItemDelegate(parent), formatter_(message) { }

    // Return or Enter on an empty name is refused with the message, the name still being edited; a
    // new row's empty name is refused so too.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *field = qobject_cast<QLineEdit *>(object);
        if (field && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            QString error;
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                !formatter_.getObjectValue(nullptr, field->text(), &error)) {
                // The alert takes the focus, which ends the editing: the name is edited again after it.
                refusing_ = true;
                // The sheet outlives this call, and the window may go while it is up. Guarded
                // pointers and a persistent index let the handler notice that the delegate, the
                // table or the row is gone, and they follow the row if it moves in the meantime.
                QPointer<NameDelegate> self(this);
                QPointer<QAbstractItemView> view(qobject_cast<QAbstractItemView *>(parent()));
                const QPersistentModelIndex index =
                    view ? QPersistentModelIndex(view->currentIndex()) : QPersistentModelIndex();
                runAlertSheet(field->window(), error.isEmpty() ? formatter_.errorMessage() : error,
                              kit::localized("OK"), QString(), QString(), [self, view, index](int) {
                                  // The flag is cleared before editing starts again; otherwise
                                  // setModelData would go on discarding what the user types and
                                  // the naming would never count as ended.
                                  if (self)
                                      self->refusing_ = false;
                                  if (view && index.isValid())
                                      view->edit(index);
                              });
                // Consuming the key keeps the base class from committing the empty text and
                // closing the editor itself.
                return true;
            }
        }
        // Other keys and events, focus changes included, keep the standard behaviour. That is how
        // Escape cancels and how a click elsewhere commits through setModelData.
        return QStyledItemDelegate::eventFilter(object, event);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *field = qobject_cast<QLineEdit *>(editor);
        if (!field)
            return QStyledItemDelegate::setModelData(editor, model, index);
        // The refusal of an empty name is being shown: the editing that it ended changes nothing.
        if (refusing_)
            return;
        kit::Value value;
        QString error;
        // Leaving a new row's name empty otherwise than by Return (a click elsewhere, closing the
        // window) changes nothing and needs no message.
        if (field->text().isEmpty() && index.data(Qt::EditRole).toString().isEmpty())
            return;
        // Reached with an empty text only where the cell had a name: clearing "Dividends" and
        // clicking elsewhere shows the message and leaves "Dividends" in the model. Unlike the
        // refusal on Return, this one does not open the editor again, hence the empty callback.
        if (!formatter_.getObjectValue(&value, field->text(), &error)) {
            QWidget *window = editor->window();
            runAlertSheet(window, error.isEmpty() ? formatter_.errorMessage() : error, kit::localized("OK"), QString(),
                          QString(), {});
            return;
        }
        // The formatter's value is stored, not the raw text of the field.
        model->setData(index, value.toString(), Qt::EditRole);
    }

    // Whether an empty name's refusal is being shown (the editing it ends is no end of the naming).
    bool refusing() const { return refusing_; }

private:
    RVNonEmptyStringFormatter formatter_;
    bool refusing_ = false;
};

// The document whose store the context is.
RVDocument *documentOf(kit::ManagedObjectContext *context)
{
    // Contexts are compared by identity. A context that no open document owns gives null, and
    // NewRowNaming then holds no saves.
    for (RVDocument *document : RVDocument::documents())
        if (document->managedObjectContext() == context)
            return document;
    return nullptr;
}

// A new row waits to be named: the document's automatic saves are held until its name's editing ends.
// A row left without a name then goes, so that nothing of it reaches the file.
class NewRowNaming : public QObject
{
public:
    // The table becomes the parent, so the object goes with it at the latest. The reference keeps
    // the new object alive until the naming ends, even if it is deleted from the context before
    // that.
    NewRowNaming(QTableView *table, kit::ManagedObjectContext *context, kit::Ref<kit::ManagedObject> object)
        : QObject(table), context_(context), object_(std::move(object))
    {
        if (RVDocument *document = documentOf(context)) {
            document_ = kit::WeakRef<RVDocument>(document);
            document->holdAutomaticSaves();
            holding_ = true;
        }
        // Closing the editor ends the naming however it came about: Return, Escape or a click
        // elsewhere. The one exception is the close caused by the refusal alert, after which the
        // same name is edited again. This relies on makeNameTable putting a NameDelegate on column
        // 0.
        if (auto *delegate = dynamic_cast<NameDelegate *>(table->itemDelegateForColumn(0)))
            connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this, delegate] {
                if (!delegate->refusing())
                    finish();
            });
    }
    // Covers a table destroyed before finish ran: without it the document would keep its automatic
    // saves held.
    ~NewRowNaming() override { release(); }

    // The naming ends: an unnamed row goes, and what waited is saved.
    void finish()
    {
        if (finished_)
            return;
        // Set before anything else, as deleting the row below can lead back here through the
        // table, and this object lives on until its deferred deletion.
        finished_ = true;
        disconnect();
        const auto document = document_.lock();
        // The context is a plain pointer, so it is used only once the living document is seen to
        // still own it. An object deleted meanwhile, for instance by the delete button, is left
        // alone, and so is one that has a name.
        if (document && document->managedObjectContext() == context_ && object_ && !object_->isDeleted() &&
            object_->valueForKey(u"name").toString().isEmpty()) {
            context_->deleteObject(object_.get());
            context_->processPendingChanges();
        }
        // Comes after the deletion has been processed, so that a save let through now no longer
        // contains the unnamed row.
        release();
        deleteLater();
    }

private:
    // Both finish and the destructor come here; the flag makes sure that each hold is matched by
    // exactly one release.
    void release()
    {
        if (!holding_)
            return;
        holding_ = false;
        if (auto document = document_.lock())
            document->releaseAutomaticSaves();
    }

    // Not owned, and compared with the document's own context before use.
    kit::ManagedObjectContext *context_;
    kit::Ref<kit::ManagedObject> object_;
    kit::WeakRef<RVDocument> document_;
    bool holding_ = false;
    bool finished_ = false;
};

// The objects of an entity in the context (none without a context).
kit::Array objectsOfEntity(kit::ManagedObjectContext *context, const QString &entityName)
{
    kit::Array all;
    if (!context)
        return all;
    // A failed fetch gives an empty list, the same as an entity without objects, so callers cannot
    // tell the two apart.
    if (auto objects = fetchEntityWithName(context, entityName, kit::Predicate(), nullptr))
        for (const auto &object : *objects)
            all.push_back(kit::Value(object));
    return all;
}

// Adapts a pane's buildView to the builder signature of the registry. The cast is unchecked: a
// builder must be registered only under an identifier that a pane of this very type uses.
template <typename Pane>
QWidget *buildPaneView(RVViewController &owner)
{
    return static_cast<Pane &>(owner).buildView();
}

} // namespace

// ---- General ----

KIT_CLASS(RVGeneralPreferencesPane, RVPreferencePane) { }

RVGeneralPreferencesPane::RVGeneralPreferencesPane()
    : RVPreferencePane(kit::localized("General"), paneIcon(QStringLiteral("general")),
                       QStringLiteral("RVGeneralPreferences"))
{
    registerDefaults();
}

void RVGeneralPreferencesPane::registerDefaults()
{
    // A registered default only applies while the user has stored nothing, so a box once unchecked
    // stays unchecked at the next start.
    kit::UserDefaults::standard().registerDefaults(
        kit::Dictionary{{kit::Value(kRememberViewSettingsKey), kit::Value("YES")}});
}

// Each key records that one kind of deletion goes ahead without asking. A new warning with a "do
// not ask again" choice needs its key here, or the reset button will not bring it back.
const QStringList &RVGeneralPreferencesPane::suppressionKeys()
{
    static const QStringList keys = {
        QStringLiteral("SuppressWatchListFolderDeleteWarning"), QStringLiteral("SuppressWatchListDeleteWarning"),
        QStringLiteral("SuppressSmartWatchListDeleteWarning"),
        QStringLiteral("SuppressInstrumentRemoveFromListWarning"), QStringLiteral("SuppressDeleteFeedWarning")};
    return keys;
}

void RVGeneralPreferencesPane::resetDialogWarnings()
{
    KIT_ASSERT_MAIN_THREAD();
    // False is written explicitly instead of removing the key, so the question returns whatever
    // default may be registered for it.
    for (const QString &key : suppressionKeys())
        kit::UserDefaults::standard().setBoolForKey(false, key);
}

QWidget *RVGeneralPreferencesPane::buildView()
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(24, 18, 24, 18);
    column->setSpacing(10);
    kit::UserDefaults *defaults = &kit::UserDefaults::standard();
    const struct
    {
        const char *key, *text;
    } switches[] = {
        {"RememberViewSettingsForEachSource", "Remember view settings for each source"},
        {"AutomaticBackups", "Back up the database automatically every 6 hours"},
        {"SaveCredentialsInKeyChain", "Keep passwords of data sources in the keyring"},
        {"ScriptingEnabled", "Let scripts of this user use Ruvello through the session bus"},
    };
    for (const auto &s : switches) {
        auto *box = new QCheckBox(kit::localized(s.text), view);
        box->setObjectName(QString::fromLatin1(s.key));
        // The binding works both ways between box and default: the box starts with the stored
        // value and a click changes the default at once. The same string serves as object name and
        // key.
        kit::bind(box, kit::ValueBinding, defaults, QString::fromLatin1(s.key));
        column->addWidget(box);
    }
    column->addSpacing(6);
    auto *row = new QHBoxLayout();
    auto *reset = new QPushButton(kit::localized("Reset Warnings"), view);
    reset->setObjectName(QStringLiteral("resetDialogWarnings"));
    reset->setAutoDefault(false);
    // The view may outlast the pane, so the button holds only a weak reference, and a click after
    // the pane has gone does nothing. The other panes' buttons follow the same pattern.
    kit::WeakRef<RVGeneralPreferencesPane> weak(this);
    QObject::connect(reset, &QPushButton::clicked, reset, [weak] {
        if (auto self = weak.lock())
            self->resetDialogWarnings();
    });
    row->addWidget(reset);
    auto *note = new QLabel(kit::localized("Ask again before every deletion you chose not to be asked about."), view);
    note->setWordWrap(true);
    QFont small = note->font();
    small.setPixelSize(11);
    note->setFont(small);
    row->addWidget(note, 1);
    column->addLayout(row);
    column->addStretch(1);
    auto *helpRow = new QHBoxLayout();
    helpRow->addStretch(1);
    auto *help = new QToolButton(view);
    help->setObjectName(QStringLiteral("help"));
    help->setText(QStringLiteral("?"));
    help->setToolTip(kit::localized("Help"));
    help->setAccessibleName(kit::localized("Help"));
    // The button itself is the context of the connection, so the call cannot come after it is
    // destroyed. The window is looked up at the click because the view has none yet while it is
    // being built.
    QObject::connect(help, &QToolButton::clicked, help, [help] {
        kit::HelpViewer::shared().openHelpAnchorOrAlert(QStringLiteral("genpref"), help->window());
    });
    helpRow->addWidget(help);
    column->addLayout(helpRow);
    view->setFixedSize(520, 250);
    return view;
}

// ---- Labels ----

KIT_CLASS(RVColorLabelsPreferencePane, RVPreferencePane) { }

RVColorLabelsPreferencePane::RVColorLabelsPreferencePane()
    : RVPreferencePane(kit::localized("Labels"), paneIcon(QStringLiteral("labels")),
                       QStringLiteral("RVColorLabelsPreferences"))
{ }

QWidget *RVColorLabelsPreferencePane::buildView()
{
    auto *view = new QWidget;
    auto *grid = new QGridLayout(view);
    grid->setContentsMargins(24, 18, 24, 18);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    RVColorLabelController &labels = RVColorLabelController::sharedInstance();
    for (int label = 0; label < RVColorLabelController::kNumberOfLabels; ++label) {
        auto *swatch = new QLabel(view);
        swatch->setObjectName(QStringLiteral("labelImageView%1").arg(label));
        swatch->setFixedSize(36, 20);
        const double ratio = view->devicePixelRatioF();
        // The swatch is drawn for the display's pixel ratio to stay sharp: at a ratio of 2 a 36 by
        // 20 swatch needs 72 by 40 pixels.
        swatch->setPixmap(QPixmap::fromImage(labels.imageForColorLabel(unsigned(label), swatch->size(), 3.0, ratio)));
        auto *name = new QLineEdit(view);
        name->setObjectName(QStringLiteral("ColorLabelName%1").arg(label));
        // Keys and object names count from 0 but the spoken name counts from 1: label 0 is read
        // out as "Label 1" and stored under "ColorLabelName0".
        name->setAccessibleName(kit::localized("Label %1").arg(label + 1));
        kit::bind(name, kit::ValueBinding, &kit::UserDefaults::standard(),
                  QStringLiteral("ColorLabelName%1").arg(label));
        grid->addWidget(swatch, label, 0);
        grid->addWidget(name, label, 1);
    }
    grid->setColumnStretch(1, 1);
    view->setFixedSize(420, 290);
    return view;
}

// ---- Panes of reference objects ----

KIT_CLASS(RVReferenceObjectsPane, RVPreferencePane) { }

RVReferenceObjectsPane::RVReferenceObjectsPane(const QString &title, const QIcon &icon, const QString &nibName)
    : RVPreferencePane(title, icon, nibName)
{ }

RVReferenceObjectsPane::~RVReferenceObjectsPane()
{
    // Needed when the pane goes without willCleanUp having run; a notification sent later would
    // otherwise reach a dead observer.
    if (observing_)
        kit::NotificationCenter::defaultCenter().removeObserver(this);
}

void RVReferenceObjectsPane::willCleanUp()
{
    if (observing_)
        kit::NotificationCenter::defaultCenter().removeObserver(this);
    // Cleared so that the destructor does not remove the observer a second time.
    observing_ = false;
    RVPreferencePane::willCleanUp();
}

// Calls refresh after each change of the pane's own context; other contexts are filtered out by
// the sender. Call it once per built view, after the first refresh. The callback should hold the
// pane weakly, as the centre keeps it until the observer is removed.
void RVReferenceObjectsPane::observeDatabase(std::function<void()> refresh)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    observing_ = true;
    kit::NotificationCenter::defaultCenter().addObserver(
        this, kit::ManagedObjectContext::objectsDidChangeNotification, context,
        [refresh = std::move(refresh)](const kit::Notification &) { refresh(); });
}

// Inserts an object, shows and selects it, and starts editing its name on the next pass of the run
// loop. Returns an empty reference when there is no context or the insertion fails. Without a
// table the object is still added and selected, but nothing is edited and no saves are held.
kit::Ref<kit::ManagedObject> RVReferenceObjectsPane::addObject(
    const QString &entityName, kit::ArrayController *controller, QTableView *table,
    const std::function<void(kit::ManagedObject &)> &configure)
{
    KIT_ASSERT_MAIN_THREAD();
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return {};
    kit::Ref<kit::ManagedObject> object = context->insertNewObject(entityName);
    if (!object)
        return {};
    // Runs before the changes are processed, so that observers see the object complete, for
    // instance an industry already attached to its sector.
    if (configure)
        configure(*object);
    context->processPendingChanges();
    const kit::Array content = controller->content();
    // Processing the changes may have refreshed the list already, with the new object in it.
    // Adding it regardless would show the row twice.
    if (std::find(content.begin(), content.end(), kit::Value(object)) == content.end())
        controller->addObject(kit::Value(object));
    // Selecting also decides what the delete button acts on, should the user give up the naming.
    controller->setSelectedObjects(kit::Array{kit::Value(object)});
    // Nothing of the new row is saved before it has a name.
    QPointer<NewRowNaming> naming(table ? new NewRowNaming(table, context, object) : nullptr);
    // The name is edited once the table shows the new row.
    QPointer<QTableView> view(table);
    kit::WeakRef<kit::ArrayController> weakController(controller);
    // Put off by one pass to let the table catch up with the controller; an editor opened now
    // could be closed again by that update. Everything is captured weakly except the object, since
    // the pane may be closed before the pass comes.
    kit::RunLoop::current().performNextPass([view, weakController, object, naming] {
        auto arranged = weakController.lock();
        // When the editor cannot be opened, no closeEditor signal will ever come, so the naming
        // has to be ended here; otherwise automatic saves would stay held.
        const auto abandon = [&] {
            if (naming)
                naming->finish();
        };
        if (!view || !arranged)
            return abandon();
        const kit::Array &rows = arranged->arrangedObjects();
        // Looked up in the arranged order, not the content order, because the table shows the
        // sorted list. An object at the third arranged position gives row 2, and the name is in
        // column 0.
        const auto found = std::find(rows.begin(), rows.end(), kit::Value(object));
        if (found == rows.end())
            return abandon();
        const auto row = found - rows.begin();
        const QModelIndex index = view->model()->index(int(row), 0);
        view->setFocus();
        view->setCurrentIndex(index);
        view->edit(index);
    });
    return object;
}

void RVReferenceObjectsPane::deleteObject(kit::ManagedObject *object)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context || !object)
        return;
    // Processing at once sends the change notification now, so that the observing pane drops the
    // row before control returns to the user.
    context->deleteObject(object);
    context->processPendingChanges();
}

void RVReferenceObjectsPane::deleteAfterConfirming(const kit::Ref<kit::ManagedObject> &object, const QString &title,
                                                   const QString &format)
{
    const QString name = object->valueForKey(u"name").toString();
    // A nameless object cannot be named in the question, so it is deleted without one.
    if (name.isEmpty()) {
        deleteObject(object.get());
        return;
    }
    kit::WeakRef<RVReferenceObjectsPane> weak(this);
    // The sheet's answer comes later: the object is held strongly so that it still exists then,
    // the pane weakly so that an open question does not keep it alive. In the format, the name
    // takes the place of %@.
    confirmDeletion(title, kit::format(format, name), [weak, object] {
        if (auto self = weak.lock())
            self->deleteObject(object.get());
    });
}

void RVReferenceObjectsPane::confirmDeletion(const QString &title, const QString &text, std::function<void()> confirmed)
{
    // Delete is the default button, so only DefaultReturn deletes; Cancel and other ways of ending
    // the sheet change nothing. The window is null while the pane has no view.
    runAlertSheet(view() ? view()->window() : nullptr, title, kit::localized("Delete"), kit::localized("Cancel"), text,
                  [confirmed = std::move(confirmed)](int code) {
                      if (code == kit::Alert::DefaultReturn && confirmed)
                          confirmed();
                  });
}

// Makes the one-column table that these panes share. It comes back without a parent, so the caller
// must put it into its view. The controller has to outlive the building only as far as the model
// needs it, and both sorting and selection are set up on the controller, not on the table.
QTableView *RVReferenceObjectsPane::makeNameTable(kit::ArrayController *controller, const QString &objectName,
                                                  const QString &title, const QString &emptyNameMessage)
{
    // Rows stand in ascending order of name, so a renamed row can move, which is why addObject
    // searches for its row.
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"), true)});
    // An empty selection is allowed: nothing is selected unasked, and the remove buttons can be
    // disabled.
    controller->setAvoidsEmptySelection(false);
    auto *table = new QTableView;
    table->setObjectName(objectName);
    table->setAccessibleName(title);
    auto *model = new kit::ObjectItemModel(table);
    model->setColumns({kit::ObjectItemModel::Column(QStringLiteral("name"), title, nullptr, true)});
    model->setArrayController(controller);
    table->setModel(model);
    // Must come after setModel, which creates the selection model that is bound here. From then
    // on, a row picked in the table is what selectedObjects returns.
    model->bindSelection(table->selectionModel());
    // A view does not take ownership of its delegates, hence the table as parent; NameDelegate
    // also depends on that parent to find its view.
    table->setItemDelegateForColumn(0, new NameDelegate(emptyNameMessage, table));
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The delete methods act on the first selected object only, so the table must not let more
    // than one be selected.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    return table;
}

// ---- Income ----

KIT_CLASS(RVIncomeCategoriesPreferencePane, RVReferenceObjectsPane) { }

RVIncomeCategoriesPreferencePane::RVIncomeCategoriesPreferencePane()
    : RVReferenceObjectsPane(kit::localized("Income"), paneIcon(QStringLiteral("income")),
                             QStringLiteral("RVIncomeCategoriesPreferences"))
{
    // The action names let menus and other controls reach the same methods as the buttons. The
    // second function given for a delete action is its validation, which allows it only while a
    // row can be removed.
    addAction(QStringLiteral("addCategory:"), [this](QObject *) { addCategory(); });
    addAction(
        QStringLiteral("deleteCategory:"), [this](QObject *) { deleteCategory(); },
        [this](kit::UserInterfaceItem &) { return categoriesArrayController_->canRemove(); });
}

void RVIncomeCategoriesPreferencePane::refresh()
{
    // The whole list is fetched anew instead of patched, so additions, deletions and undone
    // changes need no separate handling. Without a context the list becomes empty.
    categoriesArrayController_->setContent(objectsOfEntity(managedObjectContext(), QStringLiteral("IncomeCategory")));
}

// Errs on the side of keeping: no context counts as in use, just like a failed fetch. Only a null
// category counts as unused, and for that there is nothing to delete.
bool RVIncomeCategoriesPreferencePane::isCategoryInUse(kit::ManagedObject *category) const
{
    if (!category)
        return false;
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return true;
    RVError error;
    const kit::Predicate uses =
        kit::Predicate::predicateWithFormat("incomeCategory = %@", kit::Array{kit::Value(category)});
    // Income and reinvestments (opening trades paid from income) both name their category.
    for (const char *entity : {"IncomeTransaction", "OpeningTransaction"}) {
        // Only existence matters, so one matching object is enough and the order is left open. The
        // second entity is looked at only when the first has no match.
        auto found = fetchEntityWithName(context, QString::fromLatin1(entity), uses, std::vector<kit::SortDescriptor>(),
                                         1, &error);
        if (!found || !found->empty())
            return true; // a failed fetch keeps the category: nothing is deleted on a guess
    }
    return false;
}

void RVIncomeCategoriesPreferencePane::addCategory()
{
    addObject(QStringLiteral("IncomeCategory"), categoriesArrayController_.get(), categoriesTableView_);
}

void RVIncomeCategoriesPreferencePane::deleteCategory()
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Array selected = categoriesArrayController_->selectedObjects();
    if (selected.empty())
        return;
    kit::Ref<kit::ManagedObject> category(dynamic_cast<kit::ManagedObject *>(selected.front().toObject()));
    if (!category)
        return;
    const QString name = category->valueForKey(u"name").toString();
    QWidget *window = view() ? view()->window() : nullptr;
    // Checked before the confirmation, so the user is never asked about a deletion that would then
    // be refused.
    if (isCategoryInUse(category.get())) {
        runAlertSheet(window, kit::localized("Income Category Cannot Be Deleted"), kit::localized("OK"), QString(),
                      kit::format(kit::localized("Cannot delete the income category '%@' since it has associated "
                                                 "transactions in one or more of your portfolios."),
                                  name),
                      {});
        return;
    }
    deleteAfterConfirming(category, kit::localized("Delete Income Category?"),
                          kit::localized("Are you sure you want to delete the income category '%@?'"));
}

QWidget *RVIncomeCategoriesPreferencePane::buildView()
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);
    categoriesTableView_ = makeNameTable(categoriesArrayController_.get(), QStringLiteral("categoriesTableView"),
                                         kit::localized("Income Category"),
                                         kit::localized("The name of an income category cannot be empty."));
    // Parented straight away, as makeNameTable returns a table that nobody owns yet.
    categoriesTableView_->setParent(view);
    column->addWidget(categoriesTableView_, 1);
    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    auto *add =
        smallButton(QStringLiteral("+"), QStringLiteral("addCategory"), kit::localized("Add Income Category"), view);
    auto *remove = smallButton(QStringLiteral("\u2212"), QStringLiteral("deleteCategory"),
                               kit::localized("Delete Income Category"), view);
    kit::WeakRef<RVIncomeCategoriesPreferencePane> weak(this);
    QObject::connect(add, &QPushButton::clicked, add, [weak] {
        if (auto self = weak.lock())
            self->addCategory();
    });
    QObject::connect(remove, &QPushButton::clicked, remove, [weak] {
        if (auto self = weak.lock())
            self->deleteCategory();
    });
    // Keeps the remove button in step with the selection. It is called once by hand after the
    // first fill, because the signal only reports later changes.
    auto follow = [remove, weak] {
        if (auto self = weak.lock())
            remove->setEnabled(self->categoriesArrayController()->canRemove());
    };
    QObject::connect(categoriesTableView_->selectionModel(), &QItemSelectionModel::selectionChanged, remove, follow);
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    column->addLayout(row);
    refresh();
    follow();
    // Registered last, when the table and its list exist, since any change of the database from
    // here on refills the list.
    observeDatabase([weak] {
        if (auto self = weak.lock())
            self->refresh();
    });
    view->setFixedSize(420, 320);
    return view;
}

// ---- Portfolio ----

KIT_CLASS(RVPortfolioPreferencePane, RVPreferencePane) { }

RVPortfolioPreferencePane::RVPortfolioPreferencePane()
    : RVPreferencePane(kit::localized("Portfolio"), paneIcon(QStringLiteral("accounting_gear_32")),
                       QStringLiteral("RVPortfolioPreferences"))
{
    // The method the model takes when nothing is stored (first in, first out), so that the pop-up
    // shows what is in force.
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // Registered only if nobody has done so before, so that a default set elsewhere is not
    // overwritten. The value 0 is the index of the pop-up's first entry.
    if (!defaults.registeredDefaults().contains(kit::Value("DefaultCostBasisMethod")))
        defaults.registerDefaults(kit::Dictionary{{kit::Value("DefaultCostBasisMethod"), kit::Value(qint64(0))}});
}

QWidget *RVPortfolioPreferencePane::buildView()
{
    auto *view = new QWidget;
    auto *form = new QFormLayout(view);
    form->setContentsMargins(24, 18, 24, 18);
    form->setVerticalSpacing(8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    kit::UserDefaults *defaults = &kit::UserDefaults::standard();
    // In the order of the method codes.
    auto *method = new QComboBox(view);
    method->setObjectName(QStringLiteral("DefaultCostBasisMethod"));
    method->setAccessibleName(kit::localized("Cost Basis Method"));
    // The loop runs over the codes in sequence because the binding below stores the index of the
    // chosen entry, not its text. Entries that were sorted, left out or inserted would make the
    // stored number mean another method.
    for (int code = RVLotChain::FIFO; code <= RVLotChain::ID; ++code)
        method->addItem(RVLotChain::localizedCostBasisMethodName(code));
    kit::bind(method, kit::SelectedIndexBinding, defaults, u"DefaultCostBasisMethod");
    form->addRow(kit::localized("Cost basis method:"), method);
    const struct
    {
        const char *key, *label;
    } digits[] = {
        {"AmountMinimumFractionDigits", "Decimals of amounts:"},
        {"PriceMinimumFractionDigits", "Decimals of prices:"},
        {"PercentMinimumFractionDigits", "Decimals of percentages:"},
        {"QuantityMinimumFractionDigits", "Decimals of quantities:"},
    };
    for (const auto &d : digits) {
        auto *spin = new QSpinBox(view);
        spin->setObjectName(QString::fromLatin1(d.key));
        // The spin box limits what can be entered here to 0 through 8 decimals; each key is a
        // minimum number of digits.
        spin->setRange(0, 8);
        spin->setAccessibleName(kit::localized(d.label));
        kit::bind(spin, kit::ValueBinding, defaults, QString::fromLatin1(d.key));
        form->addRow(kit::localized(d.label), spin);
    }
    view->setFixedSize(460, 220);
    return view;
}

// ---- Sectors and industries ----

KIT_CLASS(RVSectorIndustriesPreferencePane, RVReferenceObjectsPane) { }

RVSectorIndustriesPreferencePane::RVSectorIndustriesPreferencePane()
    : RVReferenceObjectsPane(kit::localized("Sectors/Industries"), paneIcon(QStringLiteral("industry_gear_32")),
                             QStringLiteral("RVSectorIndustriesPreferences"))
{
    addAction(QStringLiteral("addSector:"), [this](QObject *) { addSector(); });
    addAction(
        QStringLiteral("removeSector:"), [this](QObject *) { removeSector(); },
        [this](kit::UserInterfaceItem &) { return sectorArrayController_->canRemove(); });
    addAction(QStringLiteral("addIndustry:"), [this](QObject *) { addIndustry(); });
    addAction(
        QStringLiteral("removeIndustry:"), [this](QObject *) { removeIndustry(); },
        [this](kit::UserInterfaceItem &) { return industryArrayController_->canRemove(); });
    kit::WeakRef<RVSectorIndustriesPreferencePane> weak(this);
    // Following the controller's selection, not the table's, also catches selections made in code,
    // such as the one addObject makes. The observation is held in a member so that it lasts as
    // long as the pane.
    sectorSelection_ = sectorArrayController_->observe(u"selectionIndexes", 0, [weak](const kit::Change &) {
        if (auto self = weak.lock())
            self->refreshIndustries();
    });
}

RVSectorIndustriesPreferencePane::~RVSectorIndustriesPreferencePane() = default;

void RVSectorIndustriesPreferencePane::refresh()
{
    sectorArrayController_->setContent(objectsOfEntity(managedObjectContext(), QStringLiteral("Sector")));
    // The industries are refreshed as well because the same sector may stay selected while its
    // industries change, and then no selection change would report it.
    refreshIndustries();
}

void RVSectorIndustriesPreferencePane::refreshIndustries()
{
    // Starts empty, so that with no sector selected, or with one already deleted, the second table
    // shows nothing.
    kit::Array industries;
    const kit::Array selected = sectorArrayController_->selectedObjects();
    if (!selected.empty())
        if (auto *sector = dynamic_cast<kit::ManagedObject *>(selected.front().toObject());
            sector && !sector->isDeleted()) {
            const kit::Value members = sector->valueForKey(u"industries");
            // The relationship may come as a set or as an array. A set has no order of its own;
            // the controller's sort by name arranges the rows.
            if (members.isSet())
                for (const kit::Value &industry : members.toSet())
                    industries.push_back(industry);
            else if (members.isArray())
                industries = members.toArray();
        }
    // This runs after every database change, mostly with the same result. Leaving an equal list
    // alone spares the table a refill, which could disturb the selection or a name being edited.
    if (industries != industryArrayController_->content())
        industryArrayController_->setContent(industries);
}

void RVSectorIndustriesPreferencePane::addSector()
{
    addObject(QStringLiteral("Sector"), sectorArrayController_.get(), sectorTableView_);
}

void RVSectorIndustriesPreferencePane::addIndustry()
{
    // An industry is added to the selected sector only, so without a selection nothing is created.
    // The add button is disabled in that state too, but the action can also be called by name.
    const kit::Array selected = sectorArrayController_->selectedObjects();
    if (selected.empty())
        return;
    kit::Ref<kit::ManagedObject> sector(dynamic_cast<kit::ManagedObject *>(selected.front().toObject()));
    if (!sector)
        return;
    // The function is called inside addObject, before it returns, so capturing the local sector by
    // reference is fine. Setting the sector at this point lets the refresh that follows find the
    // new industry under it.
    addObject(QStringLiteral("Industry"), industryArrayController_.get(), industryTableView_,
              [&](kit::ManagedObject &industry) { industry.setObject(u"sector", sector.get()); });
}

void RVSectorIndustriesPreferencePane::removeSector()
{
    const kit::Array selected = sectorArrayController_->selectedObjects();
    if (selected.empty())
        return;
    kit::Ref<kit::ManagedObject> sector(dynamic_cast<kit::ManagedObject *>(selected.front().toObject()));
    if (!sector)
        return;
    deleteAfterConfirming(sector, kit::localized("Delete Sector?"),
                          kit::localized("Are you sure you want to delete the sector '%@?'"));
}

void RVSectorIndustriesPreferencePane::removeIndustry()
{
    const kit::Array selected = industryArrayController_->selectedObjects();
    if (selected.empty())
        return;
    kit::Ref<kit::ManagedObject> industry(dynamic_cast<kit::ManagedObject *>(selected.front().toObject()));
    if (!industry)
        return;
    deleteAfterConfirming(industry, kit::localized("Delete Industry?"),
                          kit::localized("Are you sure you want to delete the industry '%@?'"));
}

QWidget *RVSectorIndustriesPreferencePane::buildView()
{
    auto *view = new QWidget;
    auto *columns = new QHBoxLayout(view);
    columns->setContentsMargins(20, 16, 20, 16);
    columns->setSpacing(16);
    kit::WeakRef<RVSectorIndustriesPreferencePane> weak(this);
    // Builds one half of the pane, the table above its two buttons, and returns the function that
    // updates them. The two methods come as member pointers, so one body serves sectors and
    // industries. It reads sectorTableView_ for both halves, so both tables must be made before
    // the first call.
    auto side = [&](QTableView *table, const QString &addName, const QString &removeName, const QString &addTitle,
                    const QString &removeTitle, void (RVSectorIndustriesPreferencePane::*addAction)(),
                    void (RVSectorIndustriesPreferencePane::*removeAction)(), kit::ArrayController *controller,
                    bool needsSector) {
        auto *column = new QVBoxLayout();
        column->setSpacing(6);
        table->setParent(view);
        column->addWidget(table, 1);
        auto *row = new QHBoxLayout();
        row->setSpacing(0);
        auto *add = smallButton(QStringLiteral("+"), addName, addTitle, view);
        auto *remove = smallButton(QStringLiteral("\u2212"), removeName, removeTitle, view);
        QObject::connect(add, &QPushButton::clicked, add, [weak, addAction] {
            if (auto self = weak.lock())
                (self.get()->*addAction)();
        });
        QObject::connect(remove, &QPushButton::clicked, remove, [weak, removeAction] {
            if (auto self = weak.lock())
                (self.get()->*removeAction)();
        });
        kit::WeakRef<kit::ArrayController> watched(controller);
        auto follow = [add, remove, watched, weak, needsSector] {
            auto c = watched.lock();
            auto self = weak.lock();
            if (!c || !self)
                return;
            // Removing needs a selected row in this half; adding needs a selected sector, but only
            // in the industries half. With no sector selected, "+" is therefore enabled on the
            // left and disabled on the right.
            remove->setEnabled(c->canRemove());
            add->setEnabled(!needsSector || !self->sectorArrayController()->selectedObjects().empty());
        };
        QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, remove, follow);
        // A model reset drops the selection without a selectionChanged signal, so it has to be
        // watched separately or the remove button would keep its old state.
        QObject::connect(table->model(), &QAbstractItemModel::modelReset, remove, follow);
        // Choosing another sector affects whether an industry can be added, even if the industry
        // table itself does not change.
        QObject::connect(sectorTableView_->selectionModel(), &QItemSelectionModel::selectionChanged, add, follow);
        row->addWidget(add);
        row->addWidget(remove);
        row->addStretch(1);
        column->addLayout(row);
        columns->addLayout(column, 1);
        return follow;
    };
    sectorTableView_ = makeNameTable(sectorArrayController_.get(), QStringLiteral("sectorTableView"),
                                     kit::localized("Sector"), kit::localized("The name of a sector cannot be empty."));
    industryTableView_ =
        makeNameTable(industryArrayController_.get(), QStringLiteral("industryTableView"), kit::localized("Industry"),
                      kit::localized("The name of an industry cannot be empty."));
    auto followSectors = side(sectorTableView_, QStringLiteral("addSector"), QStringLiteral("removeSector"),
                              kit::localized("Add Sector"), kit::localized("Delete Sector"),
                              &RVSectorIndustriesPreferencePane::addSector,
                              &RVSectorIndustriesPreferencePane::removeSector, sectorArrayController_.get(), false);
    auto followIndustries =
        side(industryTableView_, QStringLiteral("addIndustry"), QStringLiteral("removeIndustry"),
             kit::localized("Add Industry"), kit::localized("Delete Industry"),
             &RVSectorIndustriesPreferencePane::addIndustry, &RVSectorIndustriesPreferencePane::removeIndustry,
             industryArrayController_.get(), true);
    // The lists are filled before the buttons are updated, so that their first state reflects the
    // real content and selection; watching the database starts after both.
    refresh();
    followSectors();
    followIndustries();
    observeDatabase([weak] {
        if (auto self = weak.lock())
            self->refresh();
    });
    view->setFixedSize(560, 340);
    return view;
}

// Must run before a pane is first shown. Each identifier has to equal, letter for letter, the one
// in the constructor of the pane named beside it: the registry finds the builder by that string,
// and the builder casts to that type without checking.
void registerPreferencePanes()
{
    RVViewController::registerViewBuilder(QStringLiteral("RVGeneralPreferences"),
                                          buildPaneView<RVGeneralPreferencesPane>);
    RVViewController::registerViewBuilder(QStringLiteral("RVColorLabelsPreferences"),
                                          buildPaneView<RVColorLabelsPreferencePane>);
    RVViewController::registerViewBuilder(QStringLiteral("RVIncomeCategoriesPreferences"),
                                          buildPaneView<RVIncomeCategoriesPreferencePane>);
    RVViewController::registerViewBuilder(QStringLiteral("RVPortfolioPreferences"),
                                          buildPaneView<RVPortfolioPreferencePane>);
    RVViewController::registerViewBuilder(QStringLiteral("RVSectorIndustriesPreferences"),
                                          buildPaneView<RVSectorIndustriesPreferencePane>);
}
