// What assistive technology reads from the kit's custom-drawn views: a graph view is a chart named
// after its plots, a legend view a static text whose value is the legend line as shown.

#include "CMGraph.h"
#include "CMGraphLegend.h"
#include "CMGraphView.h"
#include "CMPlot.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStringList>

namespace {

// Presents a graph view as a chart. Only the name is worked out here; other texts fall through to
// QAccessibleWidget.
class GraphViewAccessible : public QAccessibleWidget
{
public:
    explicit GraphViewAccessible(CMSimpleGraphView *view) : QAccessibleWidget(view, QAccessible::Chart) { }

    QString text(QAccessible::Text t) const override
    {
        // The static cast holds because the constructor takes nothing but a CMSimpleGraphView.
        auto *view = static_cast<CMSimpleGraphView *>(widget());
        if (t == QAccessible::Name) {
            // A name set on the widget wins over the plot titles.
            if (!view->accessibleName().isEmpty())
                return view->accessibleName();
            // Null and untitled plots are left out, so the titles "A", "" and "B" read as "A, B".
            // A view without a graph gets an empty name.
            QStringList titles;
            if (CMGraph *graph = view->graph())
                for (const kit::Ref<CMPlot> &plot : graph->plots())
                    if (plot && !plot->title().isEmpty())
                        titles << plot->title();
            return titles.join(QStringLiteral(", "));
        }
        return QAccessibleWidget::text(t);
    }
};

class LegendViewAccessible : public QAccessibleWidget
{
public:
    explicit LegendViewAccessible(CMGraphLegendView *view) : QAccessibleWidget(view, QAccessible::StaticText) { }

    QString text(QAccessible::Text t) const override
    {
        auto *view = static_cast<CMGraphLegendView *>(widget());
        // Without a name of its own the view reports the legend line as both name and value.
        if (t == QAccessible::Name)
            return view->accessibleName().isEmpty() ? view->legendText() : view->accessibleName();
        if (t == QAccessible::Value)
            return view->legendText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    // Null for other objects lets Qt go on looking for an interface elsewhere.
    if (auto *view = qobject_cast<CMSimpleGraphView *>(object))
        return new GraphViewAccessible(view);
    if (auto *view = qobject_cast<CMGraphLegendView *>(object))
        return new LegendViewAccessible(view);
    return nullptr;
}

} // namespace

void CMInstallAccessibility()
{
    // The local static registers the factory on the first call; later calls do nothing.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}
