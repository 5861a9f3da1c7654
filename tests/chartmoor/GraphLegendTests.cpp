// The legend line with and without the cursor, its spacing, and the legend view that follows one
// graph view's cursor.

#include "ChartmoorTestSupport.h"

#include "chartmoor/CMAxis.h"
#include "chartmoor/CMGraphLegend.h"
#include "chartmoor/CMGraphView.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMTextStyle.h"
#include "chartmoor/CMXAxis.h"
#include "chartmoor/CMXYGraph.h"
#include "chartmoor/StringDrawing.h"

#include <QAccessible>

#include <gtest/gtest.h>

namespace {

class DateLabels : public CMAxisDelegate
{
public:
    std::optional<QString> axisLabelForTickValue(CMAxis &, double value) override
    {
        return QStringLiteral("Day %1").arg(qRound(value));
    }
};

// Gives values but no text for the legend.
class SilentSource : public cmtest::ArraySource
{
public:
    using cmtest::ArraySource::ArraySource;
    QString plotDisplayValueForRecordIndex(CMPlot &, unsigned) override { return QString(); }
};

struct LegendGraph
{
    LegendGraph()
    {
        graph = CMXYGraph::graph();
        graph->bottomAxis()->setDelegate(&labels);
        for (auto [title, source] : {std::pair<const char *, cmtest::ArraySource *>{"Prices", &prices},
                                     {nullptr, &hidden},
                                     {"Volume", &volume}}) {
            kit::Ref<CMScatterPlot> plot = CMScatterPlot::scatterPlot();
            if (title)
                plot->setTitle(QString::fromLatin1(title));
            plot->setLineStyle(CMLineStyle::lineStyle());
            plot->setDataSource(source);
            graph->addPlot(plot);
        }
        graph->setFrame(QRectF(0, 0, 400, 300));
        graph->reloadData();
        graph->scaleToFit();
        graph->layoutSubcomponents();
        legend = kit::make<CMGraphLegend>();
        legend->setFrame(QRectF(0, 0, 400, 25));
        legend->setPlotArea(graph->plotArea());
        legend->setAxes(graph->baseAxes());
    }
    // Puts the cursor over record 3.
    void cursorAtRecord3()
    {
        const QRectF area = graph->plotArea()->frame();
        graph->setPlotCursorForViewPoint(QPointF(area.left() + area.width() * 3.0 / 9.0, area.center().y()));
    }
    static std::vector<QString> texts(const cmtest::Recording &recording)
    {
        std::vector<QString> result;
        for (const kit::GraphicsRecord &record : recording.ofKind(kit::GraphicsRecord::Kind::Text))
            result.push_back(record.text);
        return result;
    }

    DateLabels labels;
    cmtest::ArraySource prices{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    cmtest::ArraySource hidden{{0, 9}, {3, 4}};
    SilentSource volume{{0, 9}, {2, 8}};
    kit::Ref<CMXYGraph> graph;
    kit::Ref<CMGraphLegend> legend;
};

TEST(GraphLegend, TitlesAloneWithoutTheCursorAndValuesWithIt)
{
    LegendGraph g;
    g.cursorAtRecord3();
    cmtest::Recording plain(QSizeF(400, 25));
    g.legend->drawInContext(plain.context);
    EXPECT_EQ(LegendGraph::texts(plain), (std::vector<QString>{"Prices", "Volume"}));

    cmtest::Recording withCursor(QSizeF(400, 25));
    g.legend->drawPlotCursorInContext(withCursor.context);
    // The date leads; the untitled plot has no entry; a plot without a display value shows its title.
    EXPECT_EQ(LegendGraph::texts(withCursor), (std::vector<QString>{"Day 3:", "Prices: record 3", "Volume"}));
    // The cursor drawing paints the background first, over the previous values.
    ASSERT_FALSE(withCursor.recorder.records.empty());
    EXPECT_EQ(withCursor.recorder.records.front().kind, kit::GraphicsRecord::Kind::Fill);
    EXPECT_EQ(g.legend->rectForPlotCursor(), g.legend->frame());
    EXPECT_EQ(g.legend->preferredSize(), QSizeF(0, 25));
}

TEST(GraphLegend, EntriesStartTenPointsInAndAreTwentyPointsApart)
{
    LegendGraph g;
    cmtest::Recording recording(QSizeF(400, 25));
    g.legend->drawInContext(recording.context);
    const CMTextStyle *style = g.legend->legendTextStyle().get();
    const double prices = CMStringSizeWithStyle(QStringLiteral("Prices"), style).width();
    const double volume = CMStringSizeWithStyle(QStringLiteral("Volume"), style).width();
    const std::vector<double> &starts = g.legend->startCoordinates();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_DOUBLE_EQ(starts[0], 10.0);
    EXPECT_NEAR(starts[1], 10 + 12 + 3 + prices + 20, 1e-3);
    EXPECT_NEAR(starts[2], starts[1] + 12 + 3 + volume + 20, 1e-3);
    const auto texts = recording.ofKind(kit::GraphicsRecord::Kind::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NEAR(texts[0].baseline.x(), 25.0, 1.0);
    EXPECT_NEAR(texts[1].baseline.x(), starts[1] + 15, 1.0);
}

TEST(GraphLegendView, FollowsTheCursorOfItsGraphViewOnly)
{
    LegendGraph g;
    CMGraphView first, second;
    first.resize(400, 300);
    second.resize(400, 300);
    first.setGraph(g.graph);
    CMGraphLegendView legendView;
    legendView.resize(400, 25);
    legendView.setGraphView(&first);
    EXPECT_FALSE(legendView.plotCursorVisible());
    EXPECT_EQ(legendView.legendText(), QStringLiteral("Prices Volume"));

    const QRectF area = g.graph->plotArea()->frame();
    first.movePlotCursorToViewPoint(QPointF(area.left() + area.width() / 3.0, area.center().y()));
    EXPECT_TRUE(legendView.plotCursorVisible());
    EXPECT_EQ(legendView.legendText(), QStringLiteral("Day 3: Prices: record 3 Volume"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&legendView);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value), legendView.legendText());
    first.hidePlotCursor();
    EXPECT_FALSE(legendView.plotCursorVisible());

    // Another graph view: the first one's cursor no longer reaches the legend.
    legendView.setGraphView(&second);
    first.movePlotCursorToViewPoint(area.center());
    EXPECT_FALSE(legendView.plotCursorVisible());
    second.movePlotCursorToViewPoint(area.center());
    EXPECT_TRUE(legendView.plotCursorVisible());
    // The second view has no graph: the legend lists nothing.
    EXPECT_EQ(legendView.legendText(), QString());
}

} // namespace
