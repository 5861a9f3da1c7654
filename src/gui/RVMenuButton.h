#pragma once

// A button that shows its menu as a pull-down menu when pressed: the menu opens
// below the button and tracks until dismissed; the button shows pressed while
// the menu is open. Without a menu a click does nothing. The button never takes
// keyboard focus.
//
// The key equivalents (shortcuts) of the menu's items, submenus included, work
// while the menu is closed: they are window actions of the button's window.
// When one is pressed the menu is updated first (its aboutToShow runs, as when
// it opens, so validation can enable or disable items) and the item fires only
// when it is then enabled and visible. The button draws with the platform
// style: bordered, or flat (just the image and title) when not bordered.

#include <QAbstractButton>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QRectF>

class RVMenuButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit RVMenuButton(QWidget *parent = nullptr);
    RVMenuButton(const QRectF &frame, QWidget *parent);
    ~RVMenuButton() override;

    // Not owned: the caller keeps the menu alive.
    QMenu *menu() const { return menu_.data(); }
    void setMenu(QMenu *menu);

    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);

    // What a press does: opens the menu below the button and returns when it
    // closes, answering the chosen item (null when dismissed or without menu).
    QAction *popUpMenu();
    bool isMenuShown() const { return menuShown_; }

    // Lets the menu update itself (aboutToShow on it and on the submenus down
    // to `item`, when given).
    void updateMenu(const QAction *item = nullptr);

    // The window actions that carry the menu's key equivalents.
    QList<QAction *> keyEquivalentActions() const { return keyEquivalents_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void commonInit();
    void rebuildKeyEquivalents();
    void addKeyEquivalentsOf(QMenu *menu, int depth);
    void performKeyEquivalent(const QPointer<QAction> &item);
    bool menuHolds(const QMenu *menu, const QAction *item, QList<QMenu *> *path, int depth) const;

    QPointer<QMenu> menu_;
    // As plain objects: a menu being destroyed is no longer a QMenu.
    QList<QPointer<QObject>> watchedMenus_;
    QList<QAction *> keyEquivalents_;
    bool bordered_ = true;
    bool menuShown_ = false;
};
