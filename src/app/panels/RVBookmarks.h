#pragma once

// Bookmarks (shown as internet links): named web addresses with dollar-sign variables filled from
// one instrument, kept in the "bookmarks" default as an array of {"name", "url"} dictionaries.
//
//  - Expanding: the variables are the instrument's symbol in every symbology ("<identifier>Symbol")
//    overlaid by every property of its entity. Each value is percent-encoded as a URL component when
//    it is inserted; the template itself is used as written, so a "%20" or a "#" in it stays. A
//    property without a value counts as missing: a bare variable that is missing makes the expansion
//    fail, a braced one does not (it writes its own name). Only http and https addresses are opened.
//  - RVBookmarksMenu: the "Links" menu; its bookmark items are rebuilt, in the current order, each
//    time it opens (a separator for a name that is missing, empty or begins with "-"). Each item sends
//    "openBookmark:" with its template as represented object.
//  - RVBookmarksPanelController: the panel that edits the list in place (name and address per row;
//    Add inserts before the selected row or at the end and starts editing the name; Delete asks
//    first for a named bookmark).
//  - Entries that are not dictionaries, or whose name or address is not text, are ignored.
//
// Main thread only.

#include "kit/Object.h"
#include "kit/Value.h"

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <QTableWidget>
class QWidget;

struct RVBookmark
{
    QString name;
    QString url;
    bool isSeparator() const { return name.isEmpty() || name.startsWith(QLatin1Char('-')); }
};

// The usable entries of the "bookmarks" default, in order.
std::vector<RVBookmark> RVBookmarksFromDefaults();
void RVSetBookmarksInDefaults(const std::vector<RVBookmark> &bookmarks);

// The variables of an instrument (the symbologies' symbols overlaid by its properties).
kit::Dictionary RVBookmarkVariablesForInstrument(const kit::Object &instrument);
// The address of a template for the instrument; none when it does not expand or is no http(s) address.
std::optional<QUrl> RVExpandedBookmarkURL(const QString &urlTemplate, const kit::Object &instrument);

// Opens an address in the desktop's browser; tests replace it.
using RVURLOpener = std::function<void(const QUrl &url)>;
void RVSetBookmarkURLOpener(RVURLOpener opener);
void RVOpenBookmarkURL(const QUrl &url);
// The double click on an instrument: opens the first bookmark that expands for it; false (and a beep)
// when none does.
bool RVOpenFirstBookmarkForInstrument(const kit::Object &instrument);

class RVBookmarksMenu : public QMenu
{
public:
    explicit RVBookmarksMenu(const QString &title, QWidget *parent = nullptr);
    // Bookmark items go right after this item (at the top when it is null or not in the menu).
    void setMenuItemBeforeBookmarkItems(QAction *item) { before_ = item; }
    void rebuildMenu();
    int numberOfBookmarkItems() const { return count_; }

private:
    QPointer<QAction> before_;
    std::vector<QPointer<QAction>> items_;
    int count_ = 0;
};

class RVBookmarksPanelController
{
public:
    static RVBookmarksPanelController &sharedInstance();

    QWidget *window();
    void showWindow();
    // Tests only: deletes the window, which a new process starts without (it is built again at the
    // next use).
    void deleteWindowForTesting() { delete window_.data(); }
    QTableWidget *tableView() const { return table_; }

    void addBookmark();
    void deleteBookmark();

    // The delete question; answers true for "Delete". Tests replace it.
    using Confirmation = std::function<bool(QWidget *window, const QString &name)>;
    static void setDeleteConfirmation(Confirmation confirmation);

private:
    RVBookmarksPanelController();
    void build();
    void reload();
    void store();

    QPointer<QWidget> window_;
    QPointer<QTableWidget> table_;
    bool reloading_ = false;
};
