#pragma once

// RVPreferencesWindowController — the preferences window: a toolbar with one item per pane (the item's
// identifier and label are the pane's localized title) above the one pane shown.
//
//  - Showing a pane sizes the window to the pane's view: the same width, the view's height plus 78
//    (the toolbar area), with the top edge kept where it was; toolbar clicks animate the change.
//  - The title of the pane shown is stored under "SelectedPreferencePane" and that pane comes back
//    first the next time (the first pane when the stored title names none).
//  - The panes reach the database through the window controller's document.
//
// RVPreferencePane — a pane: a view controller with a title, an icon and the nib of its view. A pane
// whose nib has no builder is not made ("%s: Failed to load nib: %@" in the log).
//
// Main thread only.

#include "gui/RVViewController.h"
#include "gui/RVWindowController.h"

#include "kit/Object.h"
#include "kit/Value.h"

#include <QActionGroup>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>
#include <QWidget>

#include <vector>
class RVDocument;

namespace kit {
class ManagedObjectContext;
}

class RVPreferencePane : public RVViewController
{
    KIT_OBJECT(RVPreferencePane)

public:
    // A pane, or null (logged) when its nib has no builder.
    static kit::Ref<RVPreferencePane> paneWithTitle(const QString &title, const QIcon &icon, const QString &nibName);
    RVPreferencePane(const QString &title, const QIcon &icon, const QString &nibName);
    ~RVPreferencePane() override;

    QIcon icon() const { return icon_; }
    void setIcon(const QIcon &icon) { icon_ = icon; }

    // The database the pane edits: its window controller's document's.
    RVDocument *document() const;
    kit::ManagedObjectContext *managedObjectContext() const;

    // The icon of a pane: the image resource of the name, else a drawn placeholder.
    static QIcon paneIcon(const QString &imageName);

private:
    QIcon icon_;
};

class RVPreferencesWindowController : public RVWindowController
{
    KIT_OBJECT(RVPreferencesWindowController)

public:
    // The height of the toolbar area above a pane.
    static constexpr int kToolbarAreaHeight = 78;

    RVPreferencesWindowController();
    ~RVPreferencesWindowController() override;

    // The application's preferences window: the five panes in order, set up. The document is the
    // database the panes edit.
    static kit::Ref<RVPreferencesWindowController> makeApplicationPreferences(RVDocument *document);

    // A null pane is an assertion failure ("pane != nil").
    void addPreferencePane(RVPreferencePane *pane);
    void removePreferencePane(RVPreferencePane *pane);
    const std::vector<kit::Ref<RVPreferencePane>> &preferencePanes() const { return preferencePanes_; }
    RVPreferencePane *preferencePaneWithTitle(const QString &title) const;

    // Builds the toolbar and shows the remembered pane (or the first), without animation.
    void setup();
    void selectPreferencePane(RVPreferencePane *pane, bool animate);
    RVPreferencePane *selectedPreferencePane() const { return selected_.get(); }
    // The toolbar's item identifiers (allowed, default and selectable alike): the panes' titles.
    QStringList toolbarItemIdentifiers() const;
    // A toolbar click: shows the pane named by the identifier, animated.
    void displayViewForToolbarItem(const QString &identifier);

    // Shows the window (built on first use), in front.
    void showWindow();
    QWidget *preferencesWindow();
    QToolBar *toolbar() const { return toolbar_; }
    QWidget *contentView() const { return contentView_; }

private:
    void loadWindow();
    void setActiveView(QWidget *view, bool animate);

    QPointer<QWidget> window_;
    QPointer<QWidget> contentView_;
    QPointer<QToolBar> toolbar_;
    QPointer<QActionGroup> toolbarItems_;
    std::vector<kit::Ref<RVPreferencePane>> preferencePanes_;
    kit::Ref<RVPreferencePane> selected_;
    bool placed_ = false;
};
