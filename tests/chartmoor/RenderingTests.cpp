// A whole XY graph drawn into an image at pixel ratios 1 and 2: a filled
// scatter plot of prices, volume bars in a second plot space, the date axis and
// the value axis. The pictures are checked for what must and must not be where;
// with RV_SCREENSHOT_DIR set they are also written there as PNG files.

#include "ChartmoorTestSupport.h"

#include "chartmoor/CMBarPlot.h"
#include "chartmoor/CMDateAxis.h"
#include "chartmoor/CMFill.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMShadow.h"
#include "chartmoor/CMXYGraph.h"
#include "chartmoor/CMYAxis.h"

#include "kit/Date.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Day t after 2025-01-01.
class DayDelegate : public CMAxisDelegate
{
public:
    std::optional<kit::Date> dateAxisDateForTickValue(CMDateAxis &, double value) override
    {
        return kit::Date::fromQDateTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC))
            .addingTimeInterval(value * 86400);
    }
};

const QColor kLine(20, 90, 200);
const QColor kBars(230, 120, 20);

struct Chart
{
    Chart()
    {
        const int days = 240;
        for (int i = 0; i < days; ++i) {
            prices.xs.push_back(i);
            prices.ys.push_back(120 + 15 * std::sin(i / 20.0) + i * 0.05);
            volumes.xs.push_back(i);
            volumes.ys.push_back(20 + (i * 37) % 60);
        }
        graph = CMXYGraph::graph();
        graph->setFill(CMColorFill::colorFillWithColor(Qt::white));
        graph->plotArea()->setBorderLineStyle(CMLineStyle::lineStyleWithColor(QColor(160, 160, 160), 1));
        graph->bottomAxis()->setDelegate(&dates);
        graph->bottomAxis()->setRoundTicksValuesToNearest(1);
        graph->rightAxis()->setMajorTickLineStyle(CMLineStyle::lineStyle());

        auto volumeSpace = CMXYPlotSpace::plotSpace();
        graph->addPlotSpace(volumeSpace);
        auto bars = CMBarPlot::barPlot();
        bars->setWidth(2);
        bars->setFill(CMColorFill::colorFillWithColor(kBars));
        bars->setDataSource(&volumes);
        graph->addPlot(bars, volumeSpace);

        auto line = CMScatterPlot::scatterPlot();
        line->setLineStyle(CMLineStyle::lineStyleWithColor(kLine, 1.5f));
        line->setFill(CMAxialGradientFill::axialGradientFillWithGradient(
            kit::Gradient(QColor(20, 90, 200, 20), QColor(20, 90, 200, 110)), 90));
        line->setShadow(CMShadow::shadowWithColor(QColor(0, 0, 0, 90), 2, QSizeF(1, -1)));
        line->setDataSource(&prices);
        graph->addPlot(line);

        graph->reloadData();
        graph->scaleToFit();
        // Show the first 200 days (the rest is clipped) with room above and below.
        auto *space = static_cast<CMXYPlotSpace *>(graph->defaultPlotSpace());
        space->xScale()->setPlotRange({0, 200});
        graph->scaleToFitDimension(1);
        const CMPlotRange y = space->yScale()->plotRange();
        space->yScale()->setPlotRange({y.location - y.length * 0.1, y.length * 1.2});
        // The bars take the lower third.
        volumeSpace->xScale()->setPlotRange({0, 200});
        volumeSpace->yScale()->setPlotRange({0, 240});
    }

    QImage render(const QSize &size, double ratio)
    {
        QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        graph->setFrame(QRectF(QPointF(0, 0), QSizeF(size)));
        QPainter painter(&image);
        {
            kit::GraphicsContext context(&painter, QSizeF(size), false);
            graph->drawInContext(context);
        }
        painter.end();
        return image;
    }

    cmtest::ArraySource prices, volumes;
    DayDelegate dates;
    kit::Ref<CMXYGraph> graph;
};

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
        std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of a colour within a rectangle given in logical, y-down units.
int count(const QImage &image, double ratio, const QRectF &logical, const QColor &color, int tolerance)
{
    const QRect r = QRectF(logical.x() * ratio, logical.y() * ratio, logical.width() * ratio, logical.height() * ratio)
                        .toAlignedRect()
                        .intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance))
                ++n;
    return n;
}

int dark(const QImage &image, double ratio, const QRectF &logical)
{
    return count(image, ratio, logical, Qt::black, 90);
}

void keep(const QImage &image, const QString &name)
{
    const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name));
}

TEST(Rendering, XYGraphWithFilledScatterPlotBarsAndBothAxes)
{
    Chart chart;
    const QSize size(400, 250);
    for (double ratio : {1.0, 2.0}) {
        const QImage image = chart.render(size, ratio);
        keep(image, QStringLiteral("chartmoor-xygraph@%1x.png").arg(int(ratio)));
        ASSERT_EQ(image.size(), size * ratio);

        // In y-down picture units: plot area x 0..355, y 0..232; value axis at
        // the right, date axis at the bottom.
        EXPECT_EQ(chart.graph->plotArea()->frame(), QRectF(0, 18, 355, 232));
        const QRectF plotArea(1, 1, 353, 230);
        const QRectF valueAxis(357, 0, 43, 250);
        const QRectF dateAxis(0, 234, 355, 16);

        EXPECT_GT(count(image, ratio, plotArea, kLine, 40), 150 * ratio) << ratio;
        EXPECT_GT(count(image, ratio, plotArea, kBars, 30), 200 * ratio) << ratio;
        // The fill lies under the line, lighter than it.
        EXPECT_GT(count(image, ratio, QRectF(1, 200, 353, 10), QColor(200, 215, 240), 35), 50) << ratio;
        // The plots are clipped to the plot area: nothing of them over the axes.
        EXPECT_EQ(count(image, ratio, valueAxis, kLine, 40), 0) << ratio;
        EXPECT_EQ(count(image, ratio, valueAxis, kBars, 30), 0) << ratio;
        EXPECT_EQ(count(image, ratio, dateAxis, kBars, 30), 0) << ratio;
        // Both axes carry labels.
        EXPECT_GT(dark(image, ratio, valueAxis), 100 * ratio) << ratio;
        EXPECT_GT(dark(image, ratio, dateAxis), 100 * ratio) << ratio;
    }
}

} // namespace
