/*
 * Keeps a combo box in step with a bound value that may arrive before, after or without an item to
 * match it. The bound value is held apart from the combo's current row, and each change of items
 * or value looks the row up again, adding a disabled placeholder row when there is none. A user's
 * choice takes the opposite path: row to value, display refreshed, then the binding told between
 * two signals. Row numbers are one ahead of item numbers while a null entry is on top.
 */
#include "RVSidebarPopUpButton.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"

#include <QStandardItemModel>

#include <algorithm>

namespace {

constexpr int kPlaceholderRole = Qt::UserRole + 1;

QString titleOf(const kit::Value &object, const QString &key)
{
    if (kit::Object *o = object.toObject()) {
        const kit::Value title = o->valueForKey(key);
        return title.isNull() ? QString() : title.toString();
    }
    return object.isNull() ? QString() : object.toString();
}

} // namespace

RVSidebarPopUpButton::RVSidebarPopUpButton(QWidget *parent)
    : RVDetailPopUpButton(parent), nullPlaceholder_(kit::localized("no value")),
      multipleValuesPlaceholder_(kit::localized("Multiple Values"))
{
    // The signal comes from the user's choice and not from setCurrentIndex, so showing a bound
    // value does not write it back.
    connect(this, &QComboBox::activated, this, [this](int row) { chooseRow(row); });
}

RVSidebarPopUpButton::~RVSidebarPopUpButton() = default;

void RVSidebarPopUpButton::setItems(const QList<Item> &items)
{
    items_ = items;
    rebuild();
}

void RVSidebarPopUpButton::setNullEntryTitle(const QString &title)
{
    nullEntryTitle_ = title;
    rebuild();
}

void RVSidebarPopUpButton::rebuild()
{
    // While the flag is set chooseRow returns at once, so a half-filled list can't be taken for a
    // choice. The bound value survives clear(), and showSelection finds its new row afterwards.
    rebuilding_ = true;
    clear();
    if (!nullEntryTitle_.isEmpty())
        addItem(nullEntryTitle_);
    for (const Item &item : items_)
        addItem(item.title);
    rebuilding_ = false;
    showSelection();
}

// Gives the combo row for a bound value, or -1 to ask for the placeholder. By index with a null
// entry on top and three items, 2 gives row 3, while 3 or a non-number gives -1. By value, the
// first of several equal items wins.
int RVSidebarPopUpButton::rowOfValue(const kit::Value &value) const
{
    const int offset = nullEntryTitle_.isEmpty() ? 0 : 1;
    if (boundByIndex_) {
        if (!value.isNumber())
            return -1;
        const long long index = value.toInt64();
        return index >= 0 && index < items_.size() ? int(index) + offset : -1;
    }
    if (value.isNull())
        return offset == 1 ? 0 : -1;
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i].value == value)
            return i + offset;
    return -1;
}

void RVSidebarPopUpButton::showSelection()
{
    rebuilding_ = true;
    // The placeholder item, when there is one, is the last.
    if (count() > 0 && itemData(count() - 1, kPlaceholderRole).toBool())
        removeItem(count() - 1);
    const kit::Value &value = selected_;
    QString placeholder;
    int row = -1;
    if (value == kit::multipleValuesMarker())
        placeholder = multipleValuesPlaceholder_;
    else if (value == kit::noSelectionMarker() || kit::isNotApplicable(value))
        placeholder = kit::localized("No Selection");
    else {
        row = rowOfValue(value);
        if (row < 0)
            placeholder = nullPlaceholder_;
    }
    // The placeholder goes last so that the rows of the real items keep their numbers. The role
    // marks it for removal on the next pass and keeps it from being read as a value.
    if (row < 0) {
        addItem(placeholder);
        const int last = count() - 1;
        setItemData(last, true, kPlaceholderRole);
        if (auto *model = qobject_cast<QStandardItemModel *>(this->model()))
            if (QStandardItem *item = model->item(last))
                item->setEnabled(false);
        row = last;
    }
    setCurrentIndex(row);
    rebuilding_ = false;
    update();
}

kit::Value RVSidebarPopUpButton::selectedObject() const
{
    const int row = currentIndex();
    if (row < 0 || itemData(row, kPlaceholderRole).toBool())
        return kit::Value();
    const int offset = nullEntryTitle_.isEmpty() ? 0 : 1;
    if (row < offset)
        return kit::Value();
    return items_.value(row - offset).value;
}

int RVSidebarPopUpButton::selectedItemIndex() const
{
    const int row = currentIndex();
    const int offset = nullEntryTitle_.isEmpty() ? 0 : 1;
    // Covers both an empty combo (row -1) and the null entry (row 0 with offset 1).
    if (row < offset || itemData(row, kPlaceholderRole).toBool())
        return -1;
    return row - offset;
}

void RVSidebarPopUpButton::chooseRow(int row)
{
    if (rebuilding_ || row < 0 || row >= count() || itemData(row, kPlaceholderRole).toBool())
        return;
    if (currentIndex() != row) {
        rebuilding_ = true;
        setCurrentIndex(row);
        rebuilding_ = false;
    }
    // Read from the current row, hence the row is set just above when the caller did not come
    // through the combo. By index, the null entry has no item number and is stored as null.
    selected_ =
        boundByIndex_ ? (selectedItemIndex() >= 0 ? kit::Value(selectedItemIndex()) : kit::Value()) : selectedObject();
    showSelection();
    Q_EMIT willWriteValue();
    boundValueChanged(boundByIndex_ ? u"selectedIndex" : u"selectedObject");
    Q_EMIT didWriteValue();
}

QStringList RVSidebarPopUpButton::exposedBindings() const
{
    return {QStringLiteral("content"), QStringLiteral("selectedObject"), QStringLiteral("selectedIndex")};
}

void RVSidebarPopUpButton::setBoundValue(QStringView binding, const kit::Value &value)
{
    if (binding == u"content") {
        QList<Item> items;
        auto add = [&](const kit::Value &object) { items.push_back({titleOf(object, titleKey_), object}); };
        if (value.isArray())
            for (const kit::Value &object : value.toArray())
                add(object);
        else if (value.isSet())
            for (const kit::Value &object : value.toSet())
                add(object);
        // A stable sort leaves items with equal titles in the order the content gave them.
        if (sortsByTitle_)
            std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
                return QString::localeAwareCompare(a.title, b.title) < 0;
            });
        items_ = items;
        rebuild();
        return;
    }
    // The binding last set decides how the value is matched, and how a later choice is reported.
    boundByIndex_ = binding == u"selectedIndex";
    selected_ = value;
    showSelection();
}

kit::Value RVSidebarPopUpButton::boundValue(QStringView binding) const
{
    if (binding == u"selectedIndex") {
        const int index = selectedItemIndex();
        return index >= 0 ? kit::Value(index) : kit::Value();
    }
    if (binding == u"content") {
        kit::Array array;
        for (const Item &item : items_)
            array.push_back(item.value);
        return kit::Value(array);
    }
    return selectedObject();
}
