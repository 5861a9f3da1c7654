// The table view's label bands, keys, menus and column veto; the summarizing table's total rows; the
// header views; the outline view.

#include "gui/RVTableHeaderViews.h"
#include "gui/RVFormatterController.h"
#include "gui/RVTableView.h"

#include "ControlTestSupport.h"

#include "kit/Class.h"
#include "kit/NumberFormatter.h"
#include "kit/SortDescriptor.h"
#include "kit/ArrayController.h"
#include "kit/ui/ObjectItemModel.h"

#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using kit::Value;

namespace {

// Tests the table, header and outline views by running them on small models and looking at the
// results. The TableTest fixture chains three rows through an array controller and an item model
// into a summarizing table, with one delegate answering for labels, keys, menus, column moves and
// totals. Tests then change the controller, the rows or the delegate's fields, and read back
// pixels, geometry or recorded calls. The pop-up header and the outline view are tested on plain
// Qt item models of their own. Row heights and palette colours are asked from the widgets, so
// results do not hang on one style.
class TableTestRow : public kit::Object
{
    KIT_OBJECT(TableTestRow)
public:
    QString name;
    kit::Decimal amount;
    int label = -1;
    QString nameValue() const { return name; }
    kit::Decimal amountValue() const { return amount; }
};

// Publishes the two getters under the names that the columns and sort descriptors use. A column or
// sort key has to match one of these strings.
KIT_CLASS(TableTestRow, kit::Object)
{
    cls.property("name", &TableTestRow::nameValue).property("amount", &TableTestRow::amountValue);
}

// Stores a picture for looking at, and does nothing unless the environment variable names a
// folder, which is created when absent. Doubling without smoothing keeps each pixel a sharp 2 by 2
// block. The tests' checks use the unscaled image.
void keep(const QImage &image, const QString &name)
{
    const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.scaled(image.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(QDir(QString::fromLocal8Bit(dir)).filePath(name + "@2x.png"));
}

// Formats a colour as #AARRGGBB for failure messages.
std::string text(const QColor &color) { return color.name(QColor::HexArgb).toStdString(); }

// Plays both roles the table needs, row delegate and source of the totals. The responds functions
// all return true so that the table makes the optional calls; the public fields then steer the
// answers and record what was asked.
class Delegate : public RVTableViewDelegate, public RVSummarizingTableDataSource
{
public:
    bool respondsToLabelColorForRow() const override { return true; }
    bool respondsToDeleteKeyDown() const override { return true; }
    bool respondsToCanMoveColumn() const override { return true; }
    bool respondsToMenuForRow() const override { return true; }
    QColor tableViewLabelColorForRow(RVTableView &, int row) override
    {
        // An invalid colour means the row has no label. The size check gives rows beyond the
        // vector that same answer.
        return row < int(labels.size()) && labels[std::size_t(row)] ? QColor(251, 123, 115) : QColor();
    }
    bool tableViewDeleteKeyDown(RVTableView &, QKeyEvent *) override
    {
        // Counted before the answer is given, so a key press shows up here whether or not the
        // delegate claims it.
        ++deleteKeys;
        return handlesDelete;
    }
    bool tableViewCanMoveColumn(RVTableView &, int, int) override { return allowMoves; }
    QMenu *tableViewMenuForRow(RVTableView &, int row, int column) override
    {
        menuAsked = {row, column};
        // Without a menu nothing opens, so the test is not held up by a popup; only the recorded
        // cell matters.
        return nullptr;
    }
    kit::Value tableViewSummaryValueForColumn(RVSummarizingTableView &, int column, int row) override
    {
        // The title carries the row number, which lets a test tell the total rows apart. The other
        // columns share one amount.
        if (column == 0)
            return Value(QStringLiteral("Total %1").arg(row));
        return Value(summaryAmount);
    }
    kit::Decimal summaryAmount{"1234.5"};

    std::vector<bool> labels{true, false, true};
    bool handlesDelete = false;
    bool allowMoves = true;
    int deleteKeys = 0;
    // Starts at a pair the tests do not expect, because (-1, -1) is a real answer for a point
    // outside the cells.
    std::pair<int, int> menuAsked{-2, -2};
};

class TableTest : public ::testing::Test
{
protected:
    // Builds the chain from the data outwards. The table gets its model before bindSelection,
    // since setModel is what creates the selection model that the call binds. The columns take 150
    // + 120 = 270 of the 300 pixels, which leaves a free strip on the right.
    void SetUp() override
    {
        for (const char *name : {"Acme", "Beta", "Gamma"}) {
            auto row = kit::make<TableTestRow>();
            row->name = QString::fromLatin1(name);
            row->amount = kit::Decimal("10.25");
            // The array keeps references to the row objects, so a test can change an amount
            // through rows and the table shows the new value.
            rows.push_back(Value(row));
        }
        controller->setContent(rows);
        auto formatter = std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
        formatter->setMinimumFractionDigits(2);
        // Plain digits in any locale: the texts below are the formatter's.
        formatter->setLocaleIdentifier(QStringLiteral("en_US_POSIX"));
        model.setColumns({{QStringLiteral("name"), QStringLiteral("Name")},
                          {QStringLiteral("amount"), QStringLiteral("Amount"), formatter, false,
                           Qt::AlignRight | Qt::AlignVCenter}});
        model.setArrayController(controller.get());
        table.setModel(&model);
        model.bindSelection(table.selectionModel());
        table.setFont(QFont(table.font().family(), 12));
        table.setColumnWidth(0, 150);
        table.setColumnWidth(1, 120);
        table.verticalHeader()->setDefaultSectionSize(20);
        table.setTableDelegate(&delegate);
        table.setDataSource(&delegate);
        table.resize(300, 200);
        table.show();
        QApplication::processEvents();
    }

    // Handles pending events first, so that layout and selection changes are in the picture. Only
    // the viewport is grabbed: y 0 is the top of the first row, not of the header.
    QImage viewportImage()
    {
        QApplication::processEvents();
        return table.viewport()->grab().toImage();
    }

    kit::Array rows;
    kit::Ref<kit::ArrayController> controller = kit::make<kit::ArrayController>();
    kit::ObjectItemModel model;
    Delegate delegate;
    // Declared last and therefore destroyed first, while the delegate, model and controller it
    // points to still exist.
    RVSummarizingTableView table;
};

// Row 0 is labelled, row 1 is not, and row 2 is labelled and selected, so one picture shows all
// three cases.
TEST_F(TableTest, LabelBandsBehindLabelledRowsOnly)
{
    controller->setAvoidsEmptySelection(false);
    // A start and a length: one row from index 2.
    controller->setSelectionIndexes(kit::IndexSet::range(2, 1));
    const QImage image = viewportImage();
    const QColor base = table.palette().color(QPalette::Base);
    // TableTestRow 0 is labelled: band from x 20 on, none in the free strip on the left.
    const QColor band = image.pixelColor(60, 10);
    // The label colour has 251 red against 115 blue. A difference of 40 is enough to prove a tint
    // while leaving the gradient free to lighten it.
    EXPECT_GT(band.red(), band.blue() + 40) << text(band);
    const int h = table.rowHeight(0);
    keep(image, QStringLiteral("TableViewBands"));
    EXPECT_TRUE(controltest::near(image.pixelColor(8, h / 2), base, 3)) << text(image.pixelColor(8, h / 2));
    // TableTestRow 1 is not labelled; row 2 is labelled but selected: the selection only.
    EXPECT_TRUE(controltest::near(image.pixelColor(60, h + h / 2), base, 3)) << text(image.pixelColor(60, h + h / 2));
    // x 160 is just inside the amount column, where right-aligned text leaves the background free.
    const QColor selected = image.pixelColor(160, 2 * h + 3);
    // Qt paints selections in another palette group when the window is inactive, and whether a
    // test window gets activated depends on the platform.
    const QColor highlight =
        table.palette().color(table.isActiveWindow() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    EXPECT_TRUE(controltest::near(selected, highlight, 40)) << text(selected) << " " << text(highlight);
    EXPECT_TRUE(RVTableView::linearGradientForColor(QColor()) == std::nullopt);
}

// Follows the total rows from geometry to painted pixels, then to scrolling and repainting. They
// are not rows of the model, so the view has to provide all of this itself.
TEST_F(TableTest, SummaryRowsGridLinesFontsAndValues)
{
    table.setNumberOfSummaryRows(3);
    const QRectF summary = table.summaryRowsBounds();
    const int h = table.rowHeight(0);
    // The totals begin one spacing below the data: with 20-pixel rows, at 60 plus the spacing.
    // Each total row also takes one spacing, hence 3 * (h + spacing) in height.
    EXPECT_EQ(summary.top(), 3 * h + RVSummarizingTableView::kVerticalIntercellSpacing);
    EXPECT_EQ(table.summaryRowsHeight(), 3 * (h + RVSummarizingTableView::kVerticalIntercellSpacing));

    const QImage image = viewportImage();
    keep(image, QStringLiteral("SummarizingTableView"));
    const QColor grid =
        QColor::fromRgb(QRgb(table.style()->styleHint(QStyle::SH_Table_GridLineColor, nullptr, &table)));
    const int y0 = int(summary.top());
    const int step = h + int(RVSummarizingTableView::kVerticalIntercellSpacing);
    const int x = 100; // between the title's text and the column's edge
    EXPECT_TRUE(controltest::near(image.pixelColor(x, y0 - 2), grid, 3)) << text(image.pixelColor(x, y0 - 2));
    // Lines under summary rows 1 and 2, none under row 0.
    EXPECT_FALSE(controltest::near(image.pixelColor(x, y0 + h), grid, 3)) << text(image.pixelColor(x, y0 + h));
    EXPECT_TRUE(controltest::near(image.pixelColor(x, y0 + step + h), grid, 3));
    EXPECT_TRUE(controltest::near(image.pixelColor(x, y0 + 2 * step + h), grid, 3));
    // Text of the totals is drawn in the summary rows.
    int dark = 0;
    // Scans the first total row over the 150 pixels of the name column for dark text.
    for (int y = y0; y < y0 + h; ++y)
        for (int px = 0; px < 150; ++px)
            if (image.pixelColor(px, y).value() < 100)
                ++dark;
    EXPECT_GT(dark, 10);

    // The last row is bold; all in the size of the table's font. Numbers through the formatter.
    EXPECT_FALSE(table.fontForColumn(0, 0).bold());
    EXPECT_FALSE(table.fontForColumn(0, 1).bold());
    EXPECT_TRUE(table.fontForColumn(0, 2).bold());
    EXPECT_EQ(QFontInfo(table.fontForColumn(1, 2)).pixelSize(), QFontInfo(table.font()).pixelSize());
    // Here too the column comes first, although the name suggests the opposite: (1, 0) is the
    // amount in the first total row, (0, 1) the title of the second.
    const auto number = table.preparedCellForSummaryRowAtColumn(1, 0);
    ASSERT_TRUE(number.has_value());
    // The source returned 1234.5; the second decimal comes from the column's formatter, so totals
    // look like the cells above them.
    EXPECT_EQ(number->text, QStringLiteral("1234.50"));
    EXPECT_TRUE(number->alignment & Qt::AlignRight);
    EXPECT_EQ(table.preparedCellForSummaryRowAtColumn(0, 1)->text, QStringLiteral("Total 1"));

    // The scrollable height takes in the totals: the last summary row can be scrolled into view.
    table.resize(300, 80);
    QApplication::processEvents();
    // The range is in pixels: everything down to the last total's bottom edge, rounded up, less
    // the visible height. The earlier summary rectangle still serves because its bottom does not
    // depend on the height of the viewport.
    EXPECT_EQ(table.verticalScrollBar()->maximum(), int(std::ceil(summary.bottom() + 1)) - table.viewport()->height());

    // A changed cell redraws the totals as well.
    table.resize(300, 200);
    // Flushes the repaint caused by resizing, which would otherwise be counted by the spy.
    QApplication::processEvents();
    // Adds up the regions of all paint events it sees. Returning false lets the viewport handle
    // them as usual.
    struct PaintSpy : QObject
    {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } spy;
    table.viewport()->installEventFilter(&spy);
    // Only the cell at row 0, column 1 is announced, which on its own would not repaint the area
    // of the totals.
    Q_EMIT model.dataChanged(model.index(0, 1), model.index(0, 1));
    QApplication::processEvents();
    table.viewport()->removeEventFilter(&spy);
    EXPECT_TRUE(spy.painted.intersects(table.summaryRowsRect().toAlignedRect()));

    // Without rows the totals start at the top.
    controller->setContent({});
    // Exactly 0: without data rows the spacing above the totals goes as well.
    EXPECT_EQ(table.summaryRowsBounds().top(), 0);
}

// Red pixels (the formatter's colour for negative amounts) in a rectangle of the viewport.
int redPixels(const QImage &image, const QRect &area)
{
    int red = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pure red passes, and so does an edge pixel mixed with some white such as (255, 100,
            // 100). A paler mix like (255, 128, 128) does not, so only clearly red pixels count.
            if (c.red() > 150 && c.green() < 110 && c.blue() < 110)
                ++red;
        }
    return red;
}

// Compares one positive row, one negative row and a negative total in the same picture, then swaps
// the formatter to show that the colour comes from it and not from the sign alone.
TEST_F(TableTest, NegativeAmountsAreRedInCellsAndTotals)
{
    static_cast<TableTestRow *>(rows[1].toObject())->amount = kit::Decimal("-1500.50");
    model.setColumns(
        {{QStringLiteral("name"), QStringLiteral("Name")},
         {QStringLiteral("amount"), QStringLiteral("Amount"), RVFormatterController::sharedInstance().amountFormatter(),
          false, Qt::AlignRight | Qt::AlignVCenter}});
    delegate.summaryAmount = kit::Decimal("-777.25");
    delegate.labels = {false, false, false}; // no label bands under the text
    table.setNumberOfSummaryRows(1);
    // Has to be off for the controller to accept the empty selection below, which keeps the
    // highlight away from the text being measured.
    controller->setAvoidsEmptySelection(false);
    controller->setSelectionIndexes(kit::IndexSet());
    const QImage image = viewportImage();
    keep(image, QStringLiteral("NegativeAmounts"));
    const int h = table.rowHeight(0);
    const int left = table.columnViewportPosition(1), width = table.columnWidth(1);
    // Viewport coordinates: row 0 starts at y 0 and row 1 one row height below it.
    const QRect positive(left, 0, width, h), negative(left, h, width, h);
    const QRect total(left, int(table.summaryRowsRect().top()), width, h);
    EXPECT_EQ(redPixels(image, positive), 0) << "10.25 is not red";
    EXPECT_GT(redPixels(image, negative), 10) << "-1,500.50 is red";
    EXPECT_GT(redPixels(image, total), 10) << "a total of -777.25 is red";
    EXPECT_EQ(redPixels(image, QRect(0, 0, table.columnWidth(0), 3 * h)), 0) << "names stay black";
    EXPECT_EQ(model.data(model.index(1, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    // A positive amount returns no colour at all, so the view falls back to its normal text
    // colour.
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::ForegroundRole).isValid());

    // A quantity is never red, whatever its sign.
    model.setColumns(
        {{QStringLiteral("name"), QStringLiteral("Name")},
         {QStringLiteral("amount"), QStringLiteral("Quantity"),
          RVFormatterController::sharedInstance().quantityFormatter(), false, Qt::AlignRight | Qt::AlignVCenter}});
    // The -1500.50 is still in row 1; only the formatter changed.
    EXPECT_EQ(redPixels(viewportImage(), negative), 0);
}

TEST_F(TableTest, DeleteKeyMenusAndColumnVeto)
{
    table.setFocus();
    // Backspace and Delete both reach the same callback. The first is refused and the second
    // accepted, and each is reported once.
    controltest::key(&table, Qt::Key_Backspace);
    EXPECT_EQ(delegate.deleteKeys, 1);
    delegate.handlesDelete = true;
    controltest::key(&table, Qt::Key_Delete);
    EXPECT_EQ(delegate.deleteKeys, 2);
    controltest::key(&table, Qt::Key_A);
    EXPECT_EQ(delegate.deleteKeys, 2);

    // x 200 lies in the amount column, which spans 150 to 270, and y falls 5 pixels into the
    // second row, so the delegate is asked for (1, 1).
    const QPoint inside(200, table.rowHeight(0) + 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, table.mapToGlobal(inside));
    QApplication::sendEvent(table.viewport(), &event);
    EXPECT_EQ(delegate.menuAsked, std::make_pair(1, 1));
    // To the right of the columns, which end at 270, and below the three rows. The delegate is
    // still asked, with -1 for both.
    const QPoint outside(290, 190);
    QContextMenuEvent below(QContextMenuEvent::Mouse, outside, table.mapToGlobal(outside));
    QApplication::sendEvent(table.viewport(), &below);
    EXPECT_EQ(delegate.menuAsked, std::make_pair(-1, -1));

    delegate.allowMoves = false;
    // The check follows with no event processing in between, so a vetoed move has to be undone by
    // the time moveSection returns.
    table.horizontalHeader()->moveSection(0, 1);
    EXPECT_EQ(table.horizontalHeader()->logicalIndex(0), 0);
    delegate.allowMoves = true;
    table.horizontalHeader()->moveSection(0, 1);
    EXPECT_EQ(table.horizontalHeader()->logicalIndex(0), 1);
}

TEST_F(TableTest, HeaderReservesSortIndicatorRoomOnlyInTheSortedColumn)
{
    auto *header = new RVTableHeaderView(&table);
    table.setHorizontalHeader(header);
    // Section sizes belong to the header, so the new one needs the widths again.
    table.setColumnWidth(0, 150);
    table.setColumnWidth(1, 120);
    const QRect section(0, 0, 120, 20);

    // Not sorted: the right-aligned amount title may use the room; the left-aligned name keeps it.
    EXPECT_FALSE(header->showsSortIndicator(1));
    // A right-aligned title would be pushed inwards by reserved room, so an unsorted column gives
    // it up and its title runs to the margin. A left-aligned title does not reach that edge, and
    // column 0 keeps the room.
    EXPECT_EQ(header->sortIndicatorRectForBounds(section, 1).width(), 0);
    EXPECT_EQ(header->titleRectForSection(section, 1).right(),
              section.right() - RVTableHeaderView::kSortIndicatorMargin);
    EXPECT_GT(header->sortIndicatorRectForBounds(section, 0).width(), 0);

    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("amount"), false)});
    EXPECT_TRUE(header->showsSortIndicator(1));
    EXPECT_FALSE(header->showsSortIndicator(0));
    EXPECT_GT(header->sortIndicatorRectForBounds(section, 1).width(), 0);
    // Once sorted, the title must end before the indicator begins, or the two would be painted
    // over each other.
    EXPECT_LT(header->titleRectForSection(section, 1).right(), header->sortIndicatorRectForBounds(section, 1).left());
    // Another column with the same sort key reserves the room too.
    header->setSortKeyForSection(0, QStringLiteral("amount"));
    EXPECT_TRUE(header->showsSortIndicator(0));
    QApplication::processEvents();
    keep(header->grab().toImage(), QStringLiteral("TableHeaderView"));
}

// Clicks on the column headers sort the rows through the array controller.
TEST_F(TableTest, HeaderClicksSortAndASecondClickReverses)
{
    // The amounts become Acme 30, Beta -5 and Gamma 10.25. Ascending by amount gives an order that
    // differs from the one by name, so a sort on the wrong key would be noticed.
    static_cast<TableTestRow *>(rows[0].toObject())->amount = kit::Decimal("30");
    static_cast<TableTestRow *>(rows[1].toObject())->amount = kit::Decimal("-5");
    controller->rearrangeObjects();
    auto *header = qobject_cast<RVTableHeaderView *>(table.horizontalHeader());
    ASSERT_TRUE(header) << "the table's own header";
    int announced = 0;
    auto watch = controller->observe(u"sortDescriptors", 0, [&](const kit::Change &) { ++announced; });
    // Reads the controller's arranged order; the rows array keeps the order of insertion.
    auto names = [this] {
        QStringList list;
        for (const Value &row : controller->arrangedObjects())
            list << static_cast<TableTestRow *>(row.toObject())->name;
        return list;
    };
    auto clickSection = [&](int section) {
        // The middle of the section keeps clear of its edges, where a press would start resizing
        // the column.
        const QPoint centre(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                            header->height() / 2);
        controltest::press(header->viewport(), centre);
        controltest::release(header->viewport(), centre);
        QApplication::processEvents();
    };
    auto indicatorInk = [&](int section) {
        const QImage image = header->grab().toImage();
        const QRect full(header->sectionViewportPosition(section), 0, header->sectionSize(section), header->height());
        // For an unsorted right-aligned column this rectangle has no width, so the loop finds
        // nothing and the count is 0. Column 0 keeps its room when unsorted, so there the pixels
        // really are examined.
        const QRect arrow = header->sortIndicatorRectForBounds(full, section);
        int ink = 0;
        // Leaves out the rows next to the top and bottom edges, so that a border line of the
        // header is not counted as part of the arrow.
        for (int y = arrow.top() + 2; y < arrow.bottom() - 1; ++y)
            for (int x = arrow.left(); x <= arrow.right(); ++x)
                if (image.pixelColor(x, y).value() < 140)
                    ++ink;
        return ink;
    };
    EXPECT_EQ(indicatorInk(1), 0) << "no indicator before sorting";

    clickSection(1);
    ASSERT_EQ(controller->sortDescriptors().size(), 1u);
    EXPECT_EQ(controller->sortDescriptors()[0].key(), u"amount"_qs);
    EXPECT_TRUE(controller->sortDescriptors()[0].ascending());
    EXPECT_EQ(names(), (QStringList{"Beta", "Gamma", "Acme"}));
    EXPECT_TRUE(header->showsSortIndicator(1));
    EXPECT_GT(indicatorInk(1), 3) << "the indicator is drawn";
    // One click makes one change of the property, not one for each step of the sort.
    EXPECT_EQ(announced, 1) << "observers (saved views) hear of it";

    clickSection(1);
    EXPECT_FALSE(controller->sortDescriptors()[0].ascending()) << "a second click reverses";
    EXPECT_EQ(names(), (QStringList{"Acme", "Gamma", "Beta"}));

    // The new key goes in front and starts ascending, although the previous column was descending.
    // The old key stays behind it as the tie-breaker.
    clickSection(0);
    ASSERT_EQ(controller->sortDescriptors().size(), 2u);
    EXPECT_EQ(controller->sortDescriptors()[0].key(), u"name"_qs);
    EXPECT_TRUE(controller->sortDescriptors()[0].ascending());
    EXPECT_EQ(controller->sortDescriptors()[1].key(), u"amount"_qs) << "the earlier order comes second";
    EXPECT_TRUE(header->showsSortIndicator(0));
    EXPECT_FALSE(header->showsSortIndicator(1));
    EXPECT_EQ(indicatorInk(1), 0) << "the indicator follows the sorted column";
    EXPECT_GT(indicatorInk(0), 3);

    // Descriptors set elsewhere (a saved view restored) move the indicator too.
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("amount"), false)});
    QApplication::processEvents();
    EXPECT_GT(indicatorInk(1), 3);
    EXPECT_EQ(indicatorInk(0), 0);
}

// Walks through one header cell's menu: choosing by code, choosing by the user, dismissing, and
// presses that must not open it. With columns 100 pixels wide, cell 1 covers x 100 to 199.
TEST(PopUpTableHeader, ChoosingAnItemSetsTitleTagColumnAndSendsTheAction)
{
    QStandardItemModel model(2, 3);
    QTableView table;
    table.setModel(&model);
    auto *header = new RVPopUpTableHeaderView(&table);
    table.setHorizontalHeader(header);
    for (int c = 0; c < 3; ++c)
        table.setColumnWidth(c, 100);
    table.resize(400, 120);
    table.show();
    QApplication::processEvents();

    QMenu menu;
    const char *titles[] = {"Date", "Symbol", "Amount"};
    for (int i = 0; i < 3; ++i)
        kit::setTag(menu.addAction(QString::fromLatin1(titles[i])), i + 1);
    RVPopUpTableHeaderCell *cell = header->cell(1);
    cell->setMenu(&menu);
    cell->setSelectedTag(1);
    EXPECT_EQ(cell->stringValue(), QStringLiteral("Date"));
    // No item has tag 99, so the cell keeps its title and its tag.
    cell->setSelectedTag(99);
    EXPECT_EQ(cell->stringValue(), QStringLiteral("Date"));
    EXPECT_EQ(cell->tag(), 1);

    kit::Responder target;
    QObject *sender = nullptr;
    int actions = 0;
    // The name has to be the same string the cell is given as its action, colon included.
    target.addAction(QStringLiteral("columnKindChosen:"), [&](QObject *s) {
        sender = s;
        ++actions;
    });
    cell->setAction(QStringLiteral("columnKindChosen:"));
    cell->setTarget(&target);

    // Set up before the press, because the menu opens during it; the test looks at the outcome
    // straight afterwards without processing events.
    auto watch = controltest::whenMenuOpens(&table, [](QMenu *open) {
        open->setActiveAction(open->actions().at(2));
        controltest::key(open, Qt::Key_Return);
    });
    controltest::press(header->viewport(), QPointF(150, 10));
    ASSERT_TRUE(watch.hasOpened());
    EXPECT_EQ(cell->stringValue(), QStringLiteral("Amount"));
    EXPECT_EQ(cell->tag(), 3);
    // The chosen item is given the cell's column number, which tells the receiver of the action
    // which column the choice was made for.
    EXPECT_EQ(kit::representedObject(menu.actions().at(2)), Value(1));
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(sender, cell);

    // Dismissed: the chosen item stays, the action is sent all the same.
    auto dismiss = controltest::whenMenuOpens(&table, [](QMenu *open) { controltest::closeMenu(open); });
    controltest::press(header->viewport(), QPointF(150, 10));
    ASSERT_TRUE(dismiss.hasOpened());
    EXPECT_EQ(cell->tag(), 3);
    EXPECT_EQ(actions, 2);

    // Near a column edge, in a cell without menu, and right of the last column no menu opens.
    for (const QPointF point : {QPointF(101, 10), QPointF(50, 10), QPointF(350, 10)}) {
        // One pixel into the section counts as its edge, 50 lies in column 0, which has no menu,
        // and 350 is past the last column's end at 300.
        auto none = controltest::whenMenuOpens(&table, [](QMenu *open) { controltest::closeMenu(open); });
        controltest::press(header->viewport(), point);
        // Ends whatever the press began, such as a column resize at the edge, before the next
        // point is tried.
        controltest::release(header->viewport(), point);
        QApplication::processEvents();
        EXPECT_FALSE(none.hasOpened()) << point.x();
        // Withdraws the unused watcher, so it cannot answer a menu meant for a later one.
        none.cancel();
    }
    EXPECT_EQ(actions, 2);
    keep(header->grab().toImage(), QStringLiteral("PopUpTableHeaderView"));
}

// Decides by the item's display text, so the two rows in the test differ in nothing but their
// name.
class TriangleDelegate : public RVOutlineViewDelegate
{
public:
    bool outlineViewDisplayOutlineCellForItem(RVOutlineView &, const QModelIndex &item) override
    {
        return item.data().toString() != QStringLiteral("Hidden");
    }
};

TEST(OutlineView, DelegateDecidesWhichRowsShowTheTriangle)
{
    QStandardItemModel model;
    for (const char *name : {"Shown", "Hidden"}) {
        auto *item = new QStandardItem(QString::fromLatin1(name));
        // Both rows get a child. A plain tree view would offer to expand either of them, so a
        // missing triangle is the delegate's doing.
        item->appendRow(new QStandardItem(QStringLiteral("Child")));
        model.appendRow(item);
    }
    RVOutlineView view;
    view.setModel(&model);
    view.setHeaderHidden(true);
    view.resize(200, 120);
    view.show();
    QApplication::processEvents();
    const QModelIndex shown = model.index(0, 0), hidden = model.index(1, 0);

    // Without a delegate no row shows a triangle.
    EXPECT_TRUE(view.frameOfOutlineCellAtRow(shown).isEmpty());
    TriangleDelegate delegate;
    view.setOutlineDelegate(&delegate);
    EXPECT_FALSE(view.frameOfOutlineCellAtRow(shown).isEmpty());
    EXPECT_TRUE(view.frameOfOutlineCellAtRow(hidden).isEmpty());

    const QRect item = view.visualRect(hidden);
    // visualRect leaves out the indentation, so the triangle's place is half an indentation to the
    // left of the item.
    const QPoint triangle(item.left() - view.indentation() / 2, item.center().y());
    // The hidden triangle is clicked first: expanding the other row would insert its child above
    // this one and move it away from the measured point.
    controltest::press(view.viewport(), triangle);
    controltest::release(view.viewport(), triangle);
    EXPECT_FALSE(view.isExpanded(hidden));
    const QRect shownItem = view.visualRect(shown);
    const QPoint shownTriangle(shownItem.left() - view.indentation() / 2, shownItem.center().y());
    controltest::press(view.viewport(), shownTriangle);
    controltest::release(view.viewport(), shownTriangle);
    EXPECT_TRUE(view.isExpanded(shown));
    QApplication::processEvents();
    keep(view.grab().toImage(), QStringLiteral("OutlineView"));
}

} // namespace
