#pragma once

// The windows and widgets made since a moment, for tests that run a panel or a sheet many times and
// check that nothing of it stays. Those alive at the moment are held weakly, so that a new widget
// made where an old one was is counted as new; an earlier test's widgets that go meanwhile (on their
// own timers) are not counted at all.

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace rvtest {

class WidgetsMadeSince
{
public:
    WidgetsMadeSince() : windows_(held(QApplication::topLevelWidgets())), widgets_(held(QApplication::allWidgets())) { }

    qsizetype windows() const { return madeSince(QApplication::topLevelWidgets(), windows_); }
    qsizetype widgets() const { return madeSince(QApplication::allWidgets(), widgets_); }

private:
    static QList<QPointer<QWidget>> held(const QWidgetList &widgets)
    {
        QList<QPointer<QWidget>> list;
        for (QWidget *widget : widgets)
            list << widget;
        return list;
    }
    static qsizetype madeSince(const QWidgetList &now, const QList<QPointer<QWidget>> &before)
    {
        qsizetype made = 0;
        for (QWidget *widget : now)
            made += before.contains(widget) ? 0 : 1;
        return made;
    }

    QList<QPointer<QWidget>> windows_;
    QList<QPointer<QWidget>> widgets_;
};

} // namespace rvtest
