/*
 * Builds rows of label and value widgets, ties them to the selection and undoes those ties at
 * clean-up. Widgets start under one hidden staging parent, are configured, and then go through the
 * bind overloads, which add an entry to bound_ when a binding succeeds. removeObservations later
 * walks that record backwards. Edits become named undo steps through beginNamedEdit and
 * endNamedEdit, which rely on sidebarDocument to find the document that the selection belongs to.
 */
#include "RVSidebarController.h"

#include "RVSidebarRatingView.h"
#include "RVSidebarTextField.h"

#include "gui/RVAlwaysFalseValueTransformer.h"
#include "gui/RVFormatterController.h"

#include "foundation/RVLog.h"
#include "model/RVDocument.h"
#include "kit/ManagedObject.h"
#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/Fonts.h"
#include "kit/UndoManager.h"
#include "kit/ui/View.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <exception>

KIT_CLASS(RVSidebarController, RVContentViewController) { }

namespace {

// A missing key and an entry that is no string both give the fallback.
QString tableEntry(const QString &table, const QString &key, const QString &fallback)
{
    const kit::Value &entry = kit::Bundle::main().stringsTable(table).value(kit::Value(key));
    return entry.isString() ? entry.toString() : fallback;
}

} // namespace

RVSidebarController::RVSidebarController() = default;

// Views that no row has taken are still children of the staging view and are deleted with it. The
// pointer is null if the staging view was never made or is already gone, and deleting null does
// nothing.
RVSidebarController::~RVSidebarController() { delete stagingView_.data(); }

QWidget *RVSidebarController::stagingView() const
{
    // Made on first use, and made again if the earlier one has been deleted, since the QPointer
    // then reads as null.
    if (!stagingView_) {
        stagingView_ = new QWidget;
        stagingView_->setObjectName(QStringLiteral("sidebarStaging"));
        // Flipped like the detail views, so a view keeps its top-left place when a row takes it.
        kit::setFlipped(stagingView_, true);
        stagingView_->hide();
    }
    return stagingView_;
}

QString RVSidebarController::selectionKeyPath(const QString &key)
{
    return QStringLiteral("representedObject.selection.") + key;
}

RVDocument *RVSidebarController::sidebarDocument() const
{
    if (auto *windowDocument = dynamic_cast<RVDocument *>(document().get()))
        return windowDocument;
    kit::Object *controller = representedObject().toObject();
    if (!controller)
        return nullptr;
    // The selection is searched before the whole list, so the list's document is still found while
    // nothing is selected.
    const kit::Value selected = controller->valueForKey(u"selectedObjects");
    const kit::Value arranged = controller->valueForKey(u"arrangedObjects");
    for (const kit::Value *list : {&selected, &arranged}) {
        for (const kit::Value &value : list->toArray()) {
            kit::Object *object = value.toObject();
            // A list object may refer to an instrument or be one. Its "instrument" value is tried
            // first, and the object itself is taken when that gives no managed object.
            kit::Value instrument = object ? object->valueForKey(u"instrument") : kit::Value();
            auto *managed = instrument.toObject<kit::ManagedObject>();
            if (!managed)
                managed = dynamic_cast<kit::ManagedObject *>(object);
            // An object without a context can't point to a document, so the search goes on with
            // the next one.
            if (!managed || !managed->managedObjectContext())
                continue;
            // The first object that has a context settles the answer: if no open document shares
            // that context, the result is null and later objects are not tried.
            for (RVDocument *document : RVDocument::documents())
                if (document->managedObjectContext() == managed->managedObjectContext())
                    return document;
            return nullptr;
        }
    }
    return nullptr;
}

// ---- Views ----

QLabel *RVSidebarController::labelWithString(const QString &text) const
{
    auto *label = new QLabel(stagingView());
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(kit::boldSystemFont(11));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setAutoFillBackground(false);
    label->setFrameShape(QFrame::NoFrame);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFixedHeight(14);
    label->resize(label->sizeHint().width(), 14);
    return label;
}

QLabel *RVSidebarController::labelTextForKey(const QString &key) const
{
    QLabel *label = labelWithString(tableEntry(QStringLiteral("attributeKeysToLabels"), key, QString()));
    label->setObjectName(QStringLiteral("label:") + key);
    // "XXX" marks a missing entry, so a table entry with exactly that text is treated as missing
    // too.
    const QString tooltip = tableEntry(QStringLiteral("attributeKeysToTooltips"), key, QStringLiteral("XXX"));
    if (tooltip != u"XXX")
        label->setToolTip(tooltip);
    return label;
}

RVSidebarTextField *RVSidebarController::valueTextField() const
{
    auto *field = new RVSidebarTextField(stagingView());
    QFont font = kit::systemFont(11);
    field->setFont(font);
    // A width to fit the height at until the row's layout gives the field its own.
    kit::setFrame(field, QRectF(0, 0, 120, 15));
    field->sizeToFit();
    return field;
}

QLineEdit *RVSidebarController::percentageValueTextField() const
{
    auto *field = new QLineEdit(stagingView());
    field->setFont(kit::systemFont(11));
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setAlignment(Qt::AlignLeft);
    field->setFixedHeight(17);
    return field;
}

QLabel *RVSidebarController::verticalSpacingView() const
{
    QLabel *spacer = labelWithString(QString());
    spacer->setObjectName(QStringLiteral("spacing"));
    return spacer;
}

QFrame *RVSidebarController::separatorView() const
{
    auto *box = new QFrame(stagingView());
    box->setObjectName(QStringLiteral("separator"));
    box->setFrameShape(QFrame::HLine);
    box->setFrameShadow(QFrame::Sunken);
    box->setFixedHeight(6);
    return box;
}

QFrame *RVSidebarController::separatorViewHiddenIfKeyNotApplicable(const QString &key, bool hiddenIfMultipleValues)
{
    QFrame *box = separatorView();
    box->setObjectName(QStringLiteral("separator:") + key);
    bindHiddenOf(box, key, hiddenIfMultipleValues);
    return box;
}

// ---- Rows ----

QList<QWidget *> RVSidebarController::rowWithTextFieldAndLabelForKey(const QString &key, bool editable)
{
    KIT_ASSERT_MAIN_THREAD();
    QLabel *label = labelTextForKey(key);
    RVSidebarTextField *field = valueTextField();
    field->setObjectName(key);
    // The formatter and the null placeholder are in place before the bind, so the first value the
    // binding delivers already finds them.
    field->setFormatter(RVFormatterController::sharedInstance().formatterForKey(key));
    field->setNullPlaceholder(kit::localized("no value"));
    field->setEditable(editable);
    field->setSelectable(true);
    field->setAccessibleName(label->text());
    bind(field, kit::ValueBinding, key);
    nameUndoOfEdits(field, label->text());
    // Label and field must get the same flag; otherwise one of them could stay visible alone when
    // the selected objects differ.
    bindHiddenOf(label, key, !editable);
    bindHiddenOf(field, key, !editable);
    return {label, field};
}

QList<QWidget *> RVSidebarController::rowWithCheckBoxForKey(const QString &key)
{
    KIT_ASSERT_MAIN_THREAD();
    QLabel *label = labelTextForKey(key);
    auto *box = new QCheckBox(stagingView());
    box->setObjectName(key);
    box->setText(QString());
    box->setFixedHeight(14);
    box->setAccessibleName(label->text());
    kit::BindingOptions options;
    // A null value shows as an unchecked box.
    options.nullPlaceholder = kit::Value(false);
    // Bound before the click handler below is connected. Qt runs the slots of a signal in the
    // order they were connected, and the handler needs the binding's write to have happened.
    bind(box, kit::ValueBinding, key, options);
    // The binding writes on the click; the group its write opened is named after it.
    QObject::connect(box, &QAbstractButton::clicked, box, [this, name = label->text()] {
        // Looked up at each click and not captured, because the document can change with the
        // represented object.
        RVDocument *document = sidebarDocument();
        kit::UndoManager *undo = document ? document->undoManager() : nullptr;
        // The name goes only to a group that is open and has no name yet. At grouping level 0
        // there is nothing to name, and a name already set by the write is kept.
        if (undo && undo->groupingLevel() > 0 && undo->undoActionName().isEmpty())
            undo->setActionName(name);
    });
    bindHiddenOf(label, key, true);
    bindHiddenOf(box, key, true);
    return {label, box};
}

QList<QWidget *> RVSidebarController::rowWithRatingAndLabelForKey(const QString &key)
{
    KIT_ASSERT_MAIN_THREAD();
    QLabel *label = labelTextForKey(key);
    auto *rating = new RVSidebarRatingView(stagingView());
    rating->setObjectName(key);
    rating->setAccessibleName(label->text());
    kit::setFrame(rating, QRectF(0, 0, 65, 14));
    // Five stars always show whole, however the row shares its width.
    rating->setMinimumWidth(65);
    // The third item of the row shares the hidden rule of the other two, so the row disappears as
    // a whole.
    QLabel *spacer = labelWithString(QString());
    kit::BindingOptions options;
    options.nullPlaceholder = kit::Value(0.0);
    bind(rating, kit::ValueBinding, key, options);
    nameUndoOfEdits(rating, label->text());
    bindHiddenOf(label, key, true);
    bindHiddenOf(rating, key, true);
    bindHiddenOf(spacer, key, true);
    return {label, rating, spacer};
}

// ---- Undo ----

// The write is a group of its own, so that the name goes to this change alone (a write that changes
// nothing leaves an empty group, which is not kept) and not to an earlier one.
void RVSidebarController::beginNamedEdit(kit::Ref<kit::Object> &document) const
{
    // Without a document or an undo manager the reference stays empty, which tells endNamedEdit
    // that there is no group to close.
    RVDocument *shown = sidebarDocument();
    if (kit::UndoManager *undo = shown ? shown->undoManager() : nullptr) {
        // The document is held from here to endNamedEdit. The write may change the selection, and
        // a fresh lookup at the end could then find another document and leave this group open.
        document = kit::Ref<kit::Object>(shown);
        undo->beginUndoGrouping();
    }
}

void RVSidebarController::endNamedEdit(kit::Ref<kit::Object> &document, const QString &name)
{
    // An empty reference means that no group was opened, so ending one here would close somebody
    // else's.
    auto *shown = dynamic_cast<RVDocument *>(document.get());
    if (!shown)
        return;
    if (kit::UndoManager *undo = shown->undoManager()) {
        // Named while the group is still open, so that the name belongs to this write.
        undo->setActionName(name);
        undo->endUndoGrouping();
    }
    // Emptied so that a further end without a begin does nothing.
    document = {};
}

// ---- Bindings ----

void RVSidebarController::bindHiddenOf(QWidget *view, const QString &keyPath, bool hiddenIfMultipleValues)
{
    // A single real value is turned into false, which means visible; the three placeholders answer
    // for the cases without one. With the flag set, two objects holding 3 and 5 give the
    // multiple-values placeholder true, and the view hides. Without the flag the same selection
    // gives false and the view stays.
    kit::BindingOptions options;
    options.valueTransformer = RVAlwaysFalseValueTransformer::sharedInstance();
    options.notApplicablePlaceholder = kit::Value(true);
    options.multipleValuesPlaceholder = kit::Value(hiddenIfMultipleValues);
    options.noSelectionPlaceholder = kit::Value(true);
    bind(view, kit::HiddenBinding, keyPath, options);
}

bool RVSidebarController::bind(QWidget *view, QStringView binding, const QString &keyPath,
                               const kit::BindingOptions &options)
{
    return bind(view, binding, this, selectionKeyPath(keyPath), options);
}

bool RVSidebarController::bind(QWidget *view, QStringView binding, kit::Object *object, const QString &keyPath,
                               const kit::BindingOptions &options)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!view || !object)
        return false;
    // A view that has a parent keeps it; only a parentless one is moved to staging.
    if (!view->parentWidget())
        view->setParent(stagingView());
    QString error;
    // A failed binding is logged and not recorded, so removeObservations never tries to undo a
    // binding that was not made.
    if (!kit::bind(view, binding, object, keyPath, options, &error)) {
        RVLog("%s: %d:", "RVSidebarController::bind", __LINE__);
        RVLogIndent();
        RVLog("Could not bind %@ to %@: %@", binding.toString(), keyPath, error);
        RVLogOutdent();
        return false;
    }
    bound_.push_back({binding.toString(), view, nullptr, nullptr});
    return true;
}

bool RVSidebarController::bind(kit::Bindable *target, kit::Object *owner, QStringView binding, kit::Object *object,
                               const QString &keyPath, const kit::BindingOptions &options)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!target || !object)
        return false;
    QString error;
    if (!kit::bind(target, binding, object, keyPath, options, &error)) {
        RVLog("%s: %d:", "RVSidebarController::bind", __LINE__);
        RVLogIndent();
        RVLog("Could not bind %@ to %@: %@", binding.toString(), keyPath, error);
        RVLogOutdent();
        return false;
    }
    // The target is a raw pointer, valid only while the owner keeps it alive. removeObservations
    // unbinds such an entry only if an owner was given, so pass one whenever the binding has to be
    // undone there.
    bound_.push_back({binding.toString(), nullptr, target, kit::Ref<kit::Object>(owner)});
    return true;
}

QStringList RVSidebarController::boundBindings() const
{
    QStringList names;
    for (const BoundBinding &bound : bound_)
        names << bound.name;
    return names;
}

void RVSidebarController::removeObservations()
{
    KIT_ASSERT_MAIN_THREAD();
    // Taken out first: an unbind that ends a view's life must not find the record half walked.
    std::vector<BoundBinding> bound;
    bound.swap(bound_);
    // Backwards, so that a binding that depends on an earlier one is undone before it.
    for (auto it = bound.rbegin(); it != bound.rend(); ++it) {
        try {
            if (it->widget)
                kit::unbind(it->widget.data(), it->name);
            else if (it->bindable && it->owner)
                kit::unbind(it->bindable, it->name);
        } catch (const std::exception &exception) {
            // Caught for each entry separately, so one failing unbind does not leave the rest
            // bound.
            RVLog("%s: %d:", "RVSidebarController::removeObservations", __LINE__);
            RVLogIndent();
            // The widget is tested again because the failed unbind may have ended its life.
            // Entries for controllers have no widget and log "(null)".
            const std::optional<kit::BindingInfo> info =
                it->widget ? kit::infoForBinding(it->widget.data(), it->name) : std::nullopt;
            RVLog("Exception = %@, binding info = %@", QString::fromUtf8(exception.what()),
                  info ? info->keyPath : QStringLiteral("(null)"));
            RVLogOutdent();
        }
    }
}

void RVSidebarController::willCleanUp()
{
    RVContentViewController::willCleanUp();
    removeObservations();
}
