// The layout views: stacking rows, aligning columns, relayouts coalesced once per pass with nested
// views first, and the header view's hiding of its side views.

#include "gui/RVGridLayoutView.h"
#include "gui/RVHeaderLayoutView.h"
#include "gui/RVVerticalLayoutView.h"

#include "kit/ui/Fonts.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Relayouts wait for the event loop, so a test calls this to let them happen. Several rounds also
// cover work that an earlier round posts.
void runPasses()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A layout view that keeps a log of its passes.
template <typename Base>
class Logged : public Base
{
public:
    // The log belongs to the test and has to outlive the view. A null log turns logging off and
    // leaves the count.
    Logged(const QString &name, std::vector<QString> *log, QWidget *parent) : Base(parent), name_(name), log_(log) { }
    int passes = 0;
    // Logs before delegating, so the names stand in the order in which the passes begin. Scheduled
    // passes and direct doLayout() calls both arrive here.
    void layoutSubviews() override
    {
        ++passes;
        if (log_)
            log_->push_back(name_);
        Base::layoutSubviews();
    }

private:
    QString name_;
    std::vector<QString> *log_;
};

// With a null parent the widget is adopted later, when addSubview or addRow takes it into a layout
// view. The geometry is in Qt's coordinates, with y growing downwards.
QWidget *box(QWidget *parent, QRect geometry)
{
    auto *w = new QWidget(parent);
    w->setGeometry(geometry);
    return w;
}

QLabel *label(QWidget *parent, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setFont(kit::systemFont());
    l->setGeometry(0, 0, 10, 17);
    return l;
}

} // namespace

// --- stacking --------------------------------------------------------------------------------------

TEST(VerticalLayoutView, RowsStackFromTheTopMarginAndEveryRowAdvancesAtLeastTen)
{
    QWidget window;
    RVVerticalLayoutView view(&window);
    view.resize(200, 10);
    QWidget *a = box(nullptr, QRect(30, 200, 50, 17));
    QWidget *b = box(nullptr, QRect(0, 3, 50, 0));
    view.addSubview(a);
    view.addSubview(b);
    view.doLayout();
    EXPECT_EQ(a->geometry(), QRect(30, 8, 50, 17)) << "x and size are kept";
    EXPECT_EQ(b->y(), 27) << "8 + 17 + 2";
    EXPECT_EQ(view.height(), 49) << "27 + 10 (the empty row) + 12";
    EXPECT_EQ(view.width(), 200);
}

TEST(VerticalLayoutView, ARowMovesAsAWholeKeepingItsArrangement)
{
    QWidget window;
    RVVerticalLayoutView view(&window);
    view.resize(300, 10);
    // The row's top is its highest view, the field at 100, and both views move by 8 − 100 = −92.
    // The label goes from 105 to 13, and the row is 22 high.
    QWidget *labelView = box(nullptr, QRect(10, 105, 60, 17));
    QWidget *field = box(nullptr, QRect(80, 100, 150, 22));
    view.addRow({labelView, field});
    view.doLayout();
    EXPECT_EQ(field->y(), 8) << "the field's top is the row's top";
    EXPECT_EQ(labelView->y(), 13) << "the label stays 5 points lower";
    EXPECT_EQ(view.height(), 8 + 22 + 2 + 12);
}

TEST(VerticalLayoutView, HidingTheFirstViewOfARowTakesItsSpaceAtTheNextPass)
{
    QWidget window;
    auto *view = new RVVerticalLayoutView(&window);
    view->resize(300, 10);
    // A row 20 high advances by 20 + 2 = 22, so the third starts at 8 + 22 + 22 = 52, and at 30
    // once the second row is out. The first view of a row decides for the whole row.
    QWidget *first = box(nullptr, QRect(0, 0, 50, 20));
    QWidget *second = box(nullptr, QRect(0, 0, 50, 20));
    QWidget *secondsNeighbour = box(nullptr, QRect(60, 0, 50, 20));
    QWidget *third = box(nullptr, QRect(0, 0, 50, 20));
    view->addSubview(first);
    view->addRow({second, secondsNeighbour});
    view->addSubview(third);
    window.show();
    runPasses();
    EXPECT_EQ(third->y(), 8 + 22 + 22);

    secondsNeighbour->hide();
    runPasses();
    EXPECT_EQ(third->y(), 8 + 22 + 22) << "a later view of a row takes no part";

    second->hide();
    EXPECT_EQ(third->y(), 8 + 22 + 22) << "nothing moves before the next pass";
    EXPECT_TRUE(view->needsLayout());
    runPasses();
    EXPECT_EQ(third->y(), 8 + 22);
    EXPECT_EQ(view->height(), 8 + 22 + 22 + 12);

    second->show();
    runPasses();
    EXPECT_EQ(third->y(), 8 + 22 + 22);
}

TEST(VerticalLayoutView, MarginSettersMoveNothingUntilTheNextLayout)
{
    QWidget window;
    auto *view = new RVVerticalLayoutView(&window);
    view->resize(300, 10);
    QWidget *row = box(nullptr, QRect(0, 0, 50, 20));
    view->addSubview(row);
    window.show();
    runPasses();
    // The setters store their value and schedule nothing, so a caller has to ask for a layout to
    // see the effect. doLayout() then gives a height of 30 + 20 + 9 + 1 = 60.
    view->setTopMargin(30);
    view->setVerticalSpacing(9);
    view->setBottomMargin(1);
    EXPECT_FALSE(view->needsLayout());
    runPasses();
    EXPECT_EQ(row->y(), 8);
    view->doLayout();
    EXPECT_EQ(row->y(), 30);
    EXPECT_EQ(view->height(), 30 + 20 + 9 + 1);
}

TEST(VerticalLayoutView, RemovedViewsLeaveTheirRowsAndEmptyRowsGo)
{
    QWidget window;
    auto *view = new RVVerticalLayoutView(&window);
    view->resize(300, 10);
    QWidget *a = box(nullptr, QRect(0, 0, 50, 20));
    QWidget *b = box(nullptr, QRect(0, 0, 50, 20));
    QWidget *c = box(nullptr, QRect(60, 0, 50, 20));
    view->addSubview(a);
    view->addRow({b, c});
    // An empty row is dropped on arrival, which is why three additions give two rows.
    view->addRow({});
    ASSERT_EQ(view->rows().size(), 2);
    delete a;
    EXPECT_EQ(view->rows().size(), 1);
    // Reparenting takes b out of its row just as deletion does, but the widget lives on and the
    // test has to delete it. The row survives because c is still in it.
    b->setParent(nullptr);
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows().front(), QList<QWidget *>{c});
    delete b;
    view->doLayout();
    EXPECT_EQ(c->y(), 8);
}

// --- coalescing ------------------------------------------------------------------------------------

TEST(VerticalLayoutView, ABurstOfChangesCostsOneLayoutAtTheNextPass)
{
    QWidget window;
    auto *view = new Logged<RVVerticalLayoutView>(QStringLiteral("view"), nullptr, &window);
    view->resize(300, 10);
    std::vector<QWidget *> rows;
    for (int i = 0; i < 5; ++i) {
        rows.push_back(box(nullptr, QRect(0, 0, 50, 20)));
        view->addSubview(rows.back());
    }
    window.show();
    runPasses();
    const int before = view->passes;
    EXPECT_EQ(before, 1) << "five rows added, one pass";

    for (int n = 0; n < 20; ++n)
        rows[std::size_t(n % 5)]->resize(50, 20 + n);
    rows[2]->hide();
    rows[2]->show();
    view->resize(320, view->height());
    EXPECT_EQ(view->passes, before) << "nothing is laid out before the pass";
    runPasses();
    EXPECT_EQ(view->passes, before + 1);
    // A pass moves rows and sets the view's height, the same kind of change that schedules a
    // relayout. Were those not ignored during the pass, this second wait would find another one.
    runPasses();
    EXPECT_EQ(view->passes, before + 1) << "the pass's own moves schedule nothing";

    // Laid out at once, with a relayout pending: the pending one is dropped.
    rows[0]->resize(50, 30);
    view->doLayout();
    runPasses();
    EXPECT_EQ(view->passes, before + 2);
}

TEST(VerticalLayoutView, NestedLayoutViewsSettleBeforeTheirContainers)
{
    // Declared before the window, so the log is still there while the window destroys the views
    // that point to it.
    std::vector<QString> log;
    QWidget window;
    auto *outer = new Logged<RVVerticalLayoutView>(QStringLiteral("outer"), &log, &window);
    outer->resize(300, 10);
    auto *inner = new Logged<RVVerticalLayoutView>(QStringLiteral("inner"), &log, nullptr);
    inner->resize(300, 10);
    QWidget *innerRow = box(nullptr, QRect(0, 0, 50, 20));
    inner->addSubview(innerRow);
    QWidget *above = box(nullptr, QRect(0, 0, 50, 20));
    outer->addSubview(above);
    outer->addRow({inner});
    QWidget *last = box(nullptr, QRect(0, 0, 50, 20));
    outer->addSubview(last);
    window.show();
    runPasses();
    log.clear();

    // The container is scheduled first: request order alone would lay it out before the inner view.
    above->resize(50, 25);
    // Laid out too early, the outer view would measure a stale inner view: 42 high before this
    // change, 8 + 60 + 2 + 12 = 82 after it. The last row would then land at 8 + 27 + 42 + 2 = 79
    // instead of 119.
    innerRow->resize(50, 60);
    EXPECT_TRUE(inner->needsLayout());
    runPasses();
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("inner"), QStringLiteral("outer")}));
    EXPECT_EQ(inner->height(), 8 + 60 + 2 + 12);
    EXPECT_EQ(last->y(), 8 + 27 + inner->height() + 2) << "the container measured the settled inner view";

    log.clear();
    innerRow->resize(50, 30);
    EXPECT_TRUE(outer->needsLayout()) << "a change inside schedules the containers too";
    runPasses();
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("inner"), QStringLiteral("outer")}));
}

// --- columns ---------------------------------------------------------------------------------------

TEST(GridLayoutView, LabelsSetTheFirstColumnAndFieldsTakeTheRest)
{
    QWidget window;
    auto *view = new RVGridLayoutView(&window);
    view->resize(300, 10);
    QLabel *shortLabel = label(nullptr, QStringLiteral("Name"));
    QLabel *longLabel = label(nullptr, QStringLiteral("Maturity date"));
    QWidget *field1 = box(nullptr, QRect(0, 0, 20, 22));
    QWidget *field2 = box(nullptr, QRect(0, 0, 20, 22));
    QWidget *wide = box(nullptr, QRect(0, 0, 20, 22));
    view->addRow({shortLabel, field1});
    view->addRow({longLabel, field2});
    view->addSubview(wide);
    view->doLayout();

    // Column 0 takes the widest label plus 4. If that makes 90, the fields start at 10 + 90 + 4 =
    // 104 and are 300 − 20 − 90 − 4 = 186 wide, which ends at 290, the right margin.
    const double widest = std::max(shortLabel->sizeHint().width(), longLabel->sizeHint().width());
    EXPECT_FLOAT_EQ(view->widthOfColumn(0), float(widest + 4));
    const int c0 = int(view->widthOfColumn(0));
    for (QWidget *field : {field1, field2}) {
        EXPECT_EQ(field->x(), 10 + c0 + 4);
        EXPECT_EQ(field->width(), int(std::floor(300.0 - 20 - view->widthOfColumn(0) - 4)));
    }
    EXPECT_EQ(longLabel->width(), int(view->widthOfColumn(0))) << "labels take the column's width";
    EXPECT_EQ(longLabel->height(), 17) << "sizing keeps the height";
    EXPECT_EQ(wide->geometry(), QRect(10, wide->y(), 280, 22)) << "a one-view row spans the margins";
}

TEST(GridLayoutView, FlexibleViewsShareTheRestLessThreeSpacingsEach)
{
    QWidget window;
    auto *view = new RVGridLayoutView(&window);
    view->resize(400, 10);
    QLabel *caption = label(nullptr, QStringLiteral("Price"));
    QWidget *a = box(nullptr, QRect(0, 0, 20, 22));
    QWidget *b = box(nullptr, QRect(0, 0, 20, 22));
    view->addRow({caption, a, b});
    view->doLayout();
    const double c0 = view->widthOfColumn(0);
    // With a first column of 40, the rest is 400 − 20 − 40 − 8 = 332, where 8 is two gaps of 4.
    // Each flexible view gets 166 − 12 = 154, and b starts at 10 + 40 + 4 + 154 + 4 = 212.
    const double rest = 400 - 20 - c0 - 8;
    const int flexible = int(std::floor(rest / 2) - 12);
    EXPECT_EQ(a->width(), flexible);
    EXPECT_EQ(b->width(), flexible);
    EXPECT_EQ(a->x(), int(10 + c0 + 4));
    EXPECT_EQ(b->x(), int(10 + c0 + 4 + flexible + 4));

    // The width comes before the column index. With column 1 fixed, b is the single flexible view
    // and takes the whole rest without the deduction of 12: 400 − 20 − 40 − 4 − 50 − 4 = 282 for a
    // first column of 40.
    view->setWidthOfColumn(50, 1);
    view->alignViews();
    EXPECT_EQ(a->width(), 50) << "a fixed column";
    EXPECT_EQ(b->width(), int(std::floor(400 - 20 - c0 - 4 - 50 - 4)));
}

TEST(GridLayoutView, ColumnWidthsGrowOnDemandAndANeverSizedColumnStaysNearZero)
{
    QWidget window;
    RVGridLayoutView view(&window);
    view.setWidthOfColumn(30, 3);
    ASSERT_EQ(view.columnWidths().size(), 4u);
    EXPECT_EQ(view.columnWidths()[1], 0.0f);
    EXPECT_EQ(view.widthOfColumn(3), 30.0f);
    view.addRow({box(nullptr, QRect(0, 0, 20, 22)), box(nullptr, QRect(0, 0, 20, 22))});
    view.adjustWidthOfColumn(0); // plain widgets do not size themselves
    // An adjusted column without a view that can be measured ends just above 0, which tells it
    // from the plain 0 of an untouched one.
    EXPECT_GT(view.widthOfColumn(0), 0.0f);
    EXPECT_LT(view.widthOfColumn(0), 1e-30f);
}

// --- header ----------------------------------------------------------------------------------------

namespace {

// A shown header with its three outlets connected. Its total is 60 + 100 + 40 = 200: the title's
// width counts, not the 300 of the middle view around it. The window is declared first because the
// header is built as its child.
struct Header
{
    QWidget window;
    RVHeaderLayoutView *header;
    QWidget *left, *middle, *title, *right;

    // Left 60, title 100 in a middle view spanning the room between the side views, right 40.
    Header()
    {
        header = new RVHeaderLayoutView(&window);
        header->setGeometry(0, 0, 400, 30);
        left = box(header, QRect(0, 0, 60, 30));
        middle = box(header, QRect(60, 0, 300, 30));
        title = box(middle, QRect(0, 5, 100, 20));
        right = box(header, QRect(360, 0, 40, 30));
        header->setLeftView(left);
        header->setMiddleView(middle);
        header->setRightView(right);
        window.show();
    }
};

} // namespace

TEST(HeaderLayoutView, SideViewsGiveWayLeftFirstThenRightThenTheMiddle)
{
    Header h;
    // One width with the outcome expected there. The limits are the total of 200, then 200 − 60 =
    // 140 without the left view, then the title's 100. The middle view's frame grows into the room
    // of a hidden side view but does not shrink with the header.
    struct Step
    {
        int width;
        bool left, right, middle;
        QRect middleFrame;
    } const steps[] = {
        {200, true, true, true, {60, 0, 300, 30}}, // total 200 fits
        {190, false, true, true, {0, 0, 360, 30}}, // 10 too narrow: the left view goes
        {139, false, false, true, {0, 0, 400, 30}}, // below total − lw (140): the right view goes
        {99, false, false, false, {0, 0, 400, 30}}, // narrower than the title: the middle view too
        {150, false, true, true, {0, 0, 360, 30}}, // back within total − lw
        {200, true, true, true, {60, 0, 300, 30}},  {99, false, false, false, {0, 0, 400, 30}},
        {250, true, true, true, {60, 0, 300, 30}}, // straight back to a width for all three
    };
    // One header goes through the steps in order, so each starts from the state the previous one
    // left and the way back is covered too, for instance from 99 straight to 250.
    for (const Step &s : steps) {
        h.header->resize(s.width, 30);
        SCOPED_TRACE(s.width);
        EXPECT_EQ(!h.left->isHidden(), s.left);
        EXPECT_EQ(!h.right->isHidden(), s.right);
        EXPECT_EQ(!h.middle->isHidden(), s.middle);
        EXPECT_EQ(h.middle->geometry(), s.middleFrame);
        EXPECT_EQ(h.title->x(), int(std::round((s.middleFrame.width() - 100) / 2.0))) << "the title is centred";
        EXPECT_EQ(h.title->y(), 5);
    }
}

TEST(HeaderLayoutView, UnconnectedOutletsAreReportedAndNothingMoves)
{
    QWidget window;
    RVHeaderLayoutView header(&window);
    QWidget *left = box(&header, QRect(0, 0, 60, 30));
    header.setLeftView(left);
    // A width of 10 is far below what the left view needs, yet with the middle and right outlets
    // unset it stays shown.
    header.resize(10, 30);
    EXPECT_FALSE(left->isHidden());
}
