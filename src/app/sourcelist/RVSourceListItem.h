#pragma once

// The rows of the main window's source list. RVSourceListController knows nothing of portfolios or
// watch lists: it asks every row this small interface (label, identifier, image, children, menu,
// removal, drag and drop).
//
//  - RVSourceListItem: a plain node (the section headers, the LIBRARY kinds); it cannot be renamed.
//    RVPortfoliosHeaderItem and RVWatchListsHeaderItem take drops that move an item to the top level.
//    RVLibrarySourceListItem carries the array controller of its kind's instruments.
//  - RVPortfolioSourceListItem and RVWatchListSourceListItem stand for a model object (a portfolio or
//    portfolio folder; a watch list, watch-list folder or smart list): the model classes stay as
//    they are. Their identifier is the object's URI string.
//
// An item without an image is a group row: drawn as a header, never selectable. An item whose
// children() is absent cannot expand; a folder without children shows no triangle until it has some.
//
// Removal and the instrument prompts ask in alert sheets on the window they are given; the warnings
// with a suppression check box store YES under their key when the box is ticked, whichever button
// ends the sheet.
//
// Main thread only.

#include "kit/ManagedObject.h"
#include "kit/Object.h"
#include "kit/ArrayController.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;
class QWidget;
class RVSourceListItemProtocol;

using RVSourceListItemList = std::vector<kit::Ref<RVSourceListItemProtocol>>;

class RVSourceListItemProtocol : public kit::Object
{
    KIT_OBJECT(RVSourceListItemProtocol)
public:
    virtual QString label() const = 0;
    // Items that can be renamed in place answer true and take the new text in setLabel.
    virtual bool canSetLabel() const { return false; }
    virtual void setLabel(const QString &) { }
    virtual QString identifier() const = 0;
    // The image's resource name; empty for a group row.
    virtual QString image() const { return QString(); }
    // None: the item cannot expand.
    virtual std::optional<RVSourceListItemList> children() const { return std::nullopt; }
    // A new menu for the row (the caller owns it), or null.
    virtual QMenu *contextMenu() { return nullptr; }
    virtual bool canRemoveSourceListItem() const { return false; }
    // Removes the item, asking first on the window where the item says so.
    virtual void removeSourceListItem(QWidget *) { }
    // The item as a drag source; false when nothing was written.
    virtual bool writeAllRowsToPasteboard(QMimeData &) const { return false; }
    virtual Qt::DropAction validateDrop(const QMimeData &) const { return Qt::IgnoreAction; }
    // Performs the drop (the window is the one dropped on); true only when something changed as asked.
    virtual bool acceptDrop(const QMimeData &, QWidget *) { return false; }
    // The model object the row stands for, or null.
    virtual kit::ManagedObject *managedObject() const { return nullptr; }
    // What the content view of the row gets as its represented object.
    virtual kit::Value representedObject() const
    {
        return kit::Value(kit::Ref<kit::Object>(const_cast<RVSourceListItemProtocol *>(this)));
    }
    // Whether a copy can be made (the main window's Duplicate).
    virtual bool canDeepCopy() const { return false; }

    QString description() const override;
};

class RVSourceListItem : public RVSourceListItemProtocol
{
    KIT_OBJECT(RVSourceListItem)
public:
    RVSourceListItem(const QString &label, const QString &identifier, const QString &image = QString(),
                     std::optional<RVSourceListItemList> children = std::nullopt);

    QString label() const override { return label_; }
    QString identifier() const override { return identifier_; }
    void setIdentifier(const QString &identifier) { identifier_ = identifier; }
    QString image() const override { return image_; }
    void setImage(const QString &image) { image_ = image; }
    std::optional<RVSourceListItemList> children() const override;
    void setChildren(std::optional<RVSourceListItemList> children) { children_ = std::move(children); }
    // Children made on demand (a section's current members); takes the place of setChildren.
    void setChildrenProvider(std::function<RVSourceListItemList()> provider) { provider_ = std::move(provider); }

private:
    QString label_;
    QString identifier_;
    QString image_;
    std::optional<RVSourceListItemList> children_;
    std::function<RVSourceListItemList()> provider_;
};

// The header of PORTFOLIOS (entity key "parent", data type RVPortfolioDataType) or WATCHLISTS ("folder",
// RVWatchListDataType): a drop moves a nested item to the top level.
class RVSectionHeaderItem : public RVSourceListItem
{
    KIT_OBJECT(RVSectionHeaderItem)
public:
    RVSectionHeaderItem(const QString &label, const QString &identifier, kit::ManagedObjectContext *context,
                        QString dataType, QString entityName, QString parentKey);
    Qt::DropAction validateDrop(const QMimeData &data) const override;
    bool acceptDrop(const QMimeData &data, QWidget *window) override;

private:
    kit::WeakRef<kit::ManagedObjectContext> context_;
    QString dataType_;
    QString entityName_;
    QString parentKey_;
};

class RVPortfoliosHeaderItem : public RVSectionHeaderItem
{
    KIT_OBJECT(RVPortfoliosHeaderItem)
public:
    explicit RVPortfoliosHeaderItem(kit::ManagedObjectContext *context);
};

class RVWatchListsHeaderItem : public RVSectionHeaderItem
{
    KIT_OBJECT(RVWatchListsHeaderItem)
public:
    explicit RVWatchListsHeaderItem(kit::ManagedObjectContext *context);
};

// A kind of instruments under LIBRARY.
class RVLibrarySourceListItem : public RVSourceListItem
{
    KIT_OBJECT(RVLibrarySourceListItem)
public:
    RVLibrarySourceListItem(const QString &identifier, const QString &label, const QString &image,
                            kit::ArrayController *instrumentArrayController);

    kit::ArrayController *instrumentArrayController() const { return instrumentArrayController_.get(); }
    // Every instrument the kind lists, as RVInstrumentDataType.
    bool writeAllRowsToPasteboard(QMimeData &data) const override;
    // Deletes instruments from the library after asking; refused (with a message) when any has
    // transactions.
    void promptToDeleteObjects(const std::vector<kit::Ref<kit::ManagedObject>> &instruments, QWidget *window);

private:
    kit::Ref<kit::ArrayController> instrumentArrayController_;
};

// A portfolio or a portfolio folder.
class RVPortfolioSourceListItem : public RVSourceListItemProtocol
{
    KIT_OBJECT(RVPortfolioSourceListItem)
public:
    explicit RVPortfolioSourceListItem(kit::ManagedObject *portfolio);

    bool isFolder() const;
    QString label() const override;
    bool canSetLabel() const override { return true; }
    void setLabel(const QString &label) override;
    QString identifier() const override;
    QString image() const override;
    std::optional<RVSourceListItemList> children() const override;
    QMenu *contextMenu() override;
    bool canRemoveSourceListItem() const override { return true; }
    void removeSourceListItem(QWidget *window) override;
    bool writeAllRowsToPasteboard(QMimeData &data) const override;
    Qt::DropAction validateDrop(const QMimeData &data) const override;
    bool acceptDrop(const QMimeData &data, QWidget *window) override;
    kit::ManagedObject *managedObject() const override { return object_.get(); }
    kit::Value representedObject() const override { return kit::Value(kit::Ref<kit::Object>(object_.get())); }
    bool canDeepCopy() const override { return true; }

private:
    kit::Ref<kit::ManagedObject> object_;
};

// A watch list, a watch-list folder or a smart watch list.
class RVWatchListSourceListItem : public RVSourceListItemProtocol
{
    KIT_OBJECT(RVWatchListSourceListItem)
public:
    explicit RVWatchListSourceListItem(kit::ManagedObject *list);

    QString entityName() const;
    QString label() const override;
    bool canSetLabel() const override { return true; }
    void setLabel(const QString &label) override;
    QString identifier() const override;
    QString image() const override;
    std::optional<RVSourceListItemList> children() const override;
    QMenu *contextMenu() override;
    bool canRemoveSourceListItem() const override { return true; }
    void removeSourceListItem(QWidget *window) override;
    bool writeAllRowsToPasteboard(QMimeData &data) const override;
    Qt::DropAction validateDrop(const QMimeData &data) const override;
    bool acceptDrop(const QMimeData &data, QWidget *window) override;
    kit::ManagedObject *managedObject() const override { return object_.get(); }
    kit::Value representedObject() const override { return kit::Value(kit::Ref<kit::Object>(object_.get())); }
    bool canDeepCopy() const override { return true; }

    // A watch list's paste: whether the data names an instrument the list does not hold yet; the
    // paste adds those.
    static bool validatePaste(kit::ManagedObject *watchList, const QMimeData &data);
    static bool acceptPaste(kit::ManagedObject *watchList, const QMimeData &data);
    // Removes instruments from a watch list, asking first unless the warning is switched off.
    static void promptToDeleteObjects(kit::ManagedObject *watchList,
                                      const std::vector<kit::Ref<kit::ManagedObject>> &instruments, QWidget *window);

private:
    kit::Ref<kit::ManagedObject> object_;
};

// Whether the object is deleted (before or after the save that removed it from its context).
inline bool RVSourceListObjectIsGone(const kit::ManagedObject *object)
{
    return !object || object->isDeleted() || !object->managedObjectContext();
}
template <typename T>
bool RVSourceListObjectIsGone(const kit::Ref<T> &object)
{
    return RVSourceListObjectIsGone(object.get());
}

// A new item for a model object of the source list (null for other objects).
kit::Ref<RVSourceListItemProtocol> RVSourceListItemForObject(kit::ManagedObject *object);

// The images of the rows, from the bundle's images (empty icon for a missing one).
class QIcon;
QIcon RVSourceListImage(const QString &name);
