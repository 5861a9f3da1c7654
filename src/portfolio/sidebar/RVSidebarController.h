#pragma once

// RVSidebarController — the common base of the sidebar of instrument lists and of its detail panes:
// the row builders (a label and a value view bound to a key of the list's selection, with one rule
// for hiding them) and the record of every binding it makes, so that clean-up undoes them all.
//
// The represented object is the list's array controller. A key is an attribute key of the selected
// objects; a value bound "to a key" is bound to this controller's own key path
// "representedObject.selection." followed by the key, so the views follow both a new selection and a
// new array controller.
//
// Labels take their text from the strings table "attributeKeysToLabels" (empty without an entry) and
// their tooltip from "attributeKeysToTooltips" (none without an entry). All texts are plain text.
//
// The hidden rule (bindHiddenOf): a view is hidden when the selected objects lack the key, when
// nothing is selected and, with the flag, when the selected objects hold different values.
//
// Main thread only.

#include "gui/RVContentViewController.h"

#include "kit/ui/Binding.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

class QCheckBox;
class RVDocument;
class RVSidebarRatingView;
class RVSidebarTextField;

class RVSidebarController : public RVContentViewController
{
    KIT_OBJECT(RVSidebarController)

public:
    RVSidebarController();
    ~RVSidebarController() override;

    // ---- Views ----
    // A label 14 points high, bold system font of size 11, right-aligned, no border or background.
    QLabel *labelTextForKey(const QString &key) const;
    QLabel *labelWithString(const QString &text) const;
    // A detail text field with the system font of size 11.
    RVSidebarTextField *valueTextField() const;
    // A plain line edit with the shared percent formatter's look (a text-field group takes it).
    QLineEdit *percentageValueTextField() const;
    // An empty label 14 points high.
    QLabel *verticalSpacingView() const;
    // A horizontal line 6 points high.
    QFrame *separatorView() const;
    QFrame *separatorViewHiddenIfKeyNotApplicable(const QString &key, bool hiddenIfMultipleValues = true);

    // ---- Rows (bound to the selection) ----
    // [label, value field]: the key's formatter (RVFormatterController::formatterForKey), "no value"
    // for null; hidden when the key does not apply, and on multiple values only when not editable.
    QList<QWidget *> rowWithTextFieldAndLabelForKey(const QString &key, bool editable = true);
    // [label, check box]; hidden on multiple values.
    QList<QWidget *> rowWithCheckBoxForKey(const QString &key);
    // [label, rating (0 to 5), spacer]; null shows 0; hidden on multiple values.
    QList<QWidget *> rowWithRatingAndLabelForKey(const QString &key);

    // ---- Bindings (each remembered) ----
    // Binds the view's "hidden" to the selection's key path through the always-false transformer.
    void bindHiddenOf(QWidget *view, const QString &keyPath, bool hiddenIfMultipleValues);
    // Binds the view's binding to "representedObject.selection." + keyPath of this controller.
    bool bind(QWidget *view, QStringView binding, const QString &keyPath, const kit::BindingOptions &options = {});
    // Binds the view's binding to the object's key path.
    bool bind(QWidget *view, QStringView binding, kit::Object *object, const QString &keyPath,
              const kit::BindingOptions &options = {});
    // The same for a bindable controller that is no widget; `owner` is kept alive while bound.
    bool bind(kit::Bindable *target, kit::Object *owner, QStringView binding, kit::Object *object,
              const QString &keyPath, const kit::BindingOptions &options = {});
    // Undoes every remembered binding, the last made first, and empties the record. A view that is
    // gone already is skipped.
    void removeObservations();
    // The number of remembered bindings.
    std::size_t boundBindingCount() const { return bound_.size(); }
    // The remembered binding names, in the order made.
    QStringList boundBindings() const;

    // Makes each value the view writes (a text field, a pop-up, the stars: whatever announces its
    // writes with willWriteValue and didWriteValue) one undo step of the document, named
    // (Edit ▸ "Undo <name>").
    template <class View>
    void nameUndoOfEdits(View *view, const QString &name)
    {
        auto edit = std::make_shared<kit::Ref<kit::Object>>();
        QObject::connect(view, &View::willWriteValue, view, [this, edit] { beginNamedEdit(*edit); });
        QObject::connect(view, &View::didWriteValue, view, [edit, name] { endNamedEdit(*edit, name); });
    }

    // The document of the list: the window's, else the one whose objects are selected.
    RVDocument *sidebarDocument() const;

    // The hidden parent of views made by the builders until a row takes them, so that a binding
    // that shows a view never shows it as a window of its own.
    QWidget *stagingView() const;

    // The key path of the selection for a key: "representedObject.selection." + key.
    static QString selectionKeyPath(const QString &key);

protected:
    void willCleanUp() override;
    // The undo group of one write of a view (nameUndoOfEdits); the document is kept while it is open.
    void beginNamedEdit(kit::Ref<kit::Object> &document) const;
    static void endNamedEdit(kit::Ref<kit::Object> &document, const QString &name);

private:
    struct BoundBinding
    {
        QString name;
        QPointer<QWidget> widget; // a bound widget, or
        kit::Bindable *bindable = nullptr; // a bound controller, alive while `owner` is held
        kit::Ref<kit::Object> owner;
    };
    std::vector<BoundBinding> bound_;
    mutable QPointer<QWidget> stagingView_;
};
