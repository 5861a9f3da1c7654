#pragma once

// The pop-up of the sidebar's rows: a detail pop-up whose items each stand for a value (an object, a
// code, or nothing), with the bindings "content" (an array of objects, titled by a key of theirs),
// "selectedObject" (the value of the chosen item) and "selectedIndex" (its place). A value the items
// do not hold, nothing selected, or several different values show a placeholder title (a disabled
// extra item at the end, which never counts as an index). Choosing an item writes its value back.

#include "gui/RVDetailPopUpButton.h"

#include "kit/Value.h"
#include "kit/ui/Binding.h"

#include <QList>
#include <QString>

#include <optional>

class RVSidebarPopUpButton : public RVDetailPopUpButton, public kit::Bindable
{
    Q_OBJECT

public:
    struct Item
    {
        QString title;
        kit::Value value;
    };

    explicit RVSidebarPopUpButton(QWidget *parent = nullptr);
    ~RVSidebarPopUpButton() override;

    // Items given directly (instead of the "content" binding).
    void setItems(const QList<Item> &items);
    QList<Item> items() const { return items_; }
    // The key whose value titles each object of the "content" binding ("name" unless set).
    void setContentTitleKey(const QString &key) { titleKey_ = key; }
    // Whether the content's items are sorted by title.
    void setSortsContentByTitle(bool sorts) { sortsByTitle_ = sorts; }
    // A non-empty title puts an item for "nothing" on top.
    void setNullEntryTitle(const QString &title);
    // The titles shown for nothing (without a null entry), for different values, and for no
    // selection or a key that does not apply.
    void setNullPlaceholder(const QString &title) { nullPlaceholder_ = title; }
    void setMultipleValuesPlaceholder(const QString &title) { multipleValuesPlaceholder_ = title; }

    // The value of the chosen item; null while a placeholder shows.
    kit::Value selectedObject() const;
    // The place of the chosen item among the items (the null entry not counted), or -1.
    int selectedItemIndex() const;
    // What the user does: chooses the item at the place of the pop-up's list (null entry included).
    void chooseRow(int row);

    QStringList exposedBindings() const override;
    void setBoundValue(QStringView binding, const kit::Value &value) override;
    kit::Value boundValue(QStringView binding) const override;

Q_SIGNALS:
    // Around a choice of the user being written through the binding.
    void willWriteValue();
    void didWriteValue();

private:
    void rebuild();
    void showSelection();
    int rowOfValue(const kit::Value &value) const;

    QList<Item> items_;
    QString titleKey_ = QStringLiteral("name");
    bool sortsByTitle_ = false;
    QString nullEntryTitle_;
    QString nullPlaceholder_;
    QString multipleValuesPlaceholder_;
    kit::Value selected_; // the bound value (or marker)
    bool boundByIndex_ = false; // "selectedIndex" rather than "selectedObject"
    bool rebuilding_ = false;
};
