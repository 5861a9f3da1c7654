// The sheet base: OK and Cancel, a failed commit that keeps the sheet open, the sheet's own undo
// manager beside the document's, and the controller's lifetime around the end of the sheet.

#include "gui/RVSheetController.h"

#include "EventLoopHelpers.h"

#include "foundation/RVError.h"
#include "kit/ManagedObjectContext.h"
#include "model/RVDocument.h"
#include "kit/ui/Binding.h"

#include <QTemporaryDir>

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

int freed = 0;
// The sheet controllers alive now: each test's end with the test (the next one counts its own).
int live = 0;

// What the sheet edits: the ratio its field is bound to, and the content its object controller holds.
class SplitValues final : public kit::Object
{
    KIT_OBJECT(SplitValues)
public:
    kit::Value ratio = kit::Value("1");
    kit::Value content = kit::Value("edited");
};

class RVStockSplitSheetController : public RVSheetController
{
    KIT_OBJECT(RVStockSplitSheetController)

public:
    ~RVStockSplitSheetController() override
    {
        ++freed;
        --live;
    }

    kit::Ref<SplitValues> values = kit::make<SplitValues>();
    int writes = 0;
    QString shownError;
    // The stock whose split the sheet records, in the document's store.
    kit::Ref<kit::ManagedObject> stock;
    RVStockSplitSheetController()
    {
        ++live;
        setObjectController(values.get());
    }

    void okPressed() override
    {
        if (!commitAndEnd())
            return;
        ++writes;
        // The model is written after the sheet ended, in one group on the document's undo manager.
        if (stock) {
            kit::UndoManager *undo = stock->managedObjectContext()->undoManager();
            undo->beginUndoGrouping();
            stock->setValue(u"name", kit::Value(QStringLiteral("Acme split ") + values->ratio.toString()));
            undo->setActionName(QStringLiteral("Stock Split"));
            undo->endUndoGrouping();
        }
    }

protected:
    void presentCommitError(const QString &error) override { shownError = error; }
};

} // namespace

KIT_CLASS(SplitValues, kit::Object)
{
    cls.property("ratio", &SplitValues::ratio, true).property("content", &SplitValues::content, true);
}

KIT_CLASS(RVStockSplitSheetController, RVSheetController) { }

namespace {

// Types into the sheet's ratio field: an edit that is pending until committed.
void type(RVSheetController &sheet, const QString &text)
{
    auto *field = sheet.window()->findChild<QLineEdit *>(QStringLiteral("ratio"));
    ASSERT_TRUE(field);
    field->selectAll();
    field->insert(text);
}

class SheetController : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RVSheetController::registerWindowBuilder(
            u"RVStockSplitSheet"_qs, [](RVSheetController &owner, RVSheetWindow &w) {
                auto *layout = new QVBoxLayout(&w);
                auto *field = new QLineEdit(&w);
                field->setObjectName(QStringLiteral("ratio"));
                kit::BindingOptions options;
                options.validatesImmediately = true;
                options.validator = [](kit::Value &value, QString *error) {
                    bool number = false;
                    value.toString().toDouble(&number);
                    if (!number && error)
                        *error = QStringLiteral("Not a number.");
                    return number;
                };
                kit::bind(field, kit::ValueBinding, static_cast<RVStockSplitSheetController &>(owner).values.get(),
                          u"ratio", options);
                auto *ok = new QPushButton(QStringLiteral("OK"), &w);
                ok->setObjectName(QStringLiteral("ok"));
                QObject::connect(ok, &QPushButton::clicked, &w, &QDialog::accept);
                layout->addWidget(field);
                layout->addWidget(ok);
            });
    }
    void SetUp() override
    {
        freed = 0;
        parent.show();
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error))
            << error.localizedDescription().toStdString();
        stock = document->managedObjectContext()->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value("Acme"));
        document->managedObjectContext()->processPendingChanges();
        rvtest::runUntilIdle(); // the pass ends the undo group of the set-up
        documentUndo()->removeAllActions();
    }
    void TearDown() override
    {
        // An ended sheet's controller goes a pass later: this test's, not the next one's.
        EXPECT_TRUE(rvtest::waitUntil([] { return live == 0; })) << live << " sheet controller(s) left";
    }
    kit::UndoManager *documentUndo() const { return document->undoManager(); }
    // The groups of the pass close with it; one that a sheet opened and never closed stays open.
    int groupingLevelAfterThePass() const
    {
        rvtest::runUntilIdle();
        return documentUndo()->groupingLevel();
    }

    QWidget parent;
    QTemporaryDir dir;
    kit::Ref<RVDocument> document;
    kit::Ref<kit::ManagedObject> stock;
};

TEST_F(SheetController, OkCommitsEndsWithOneAndFreesTheControllerAfterThePass)
{
    auto *sheet = new RVStockSplitSheetController;
    sheet->stock = stock;
    EXPECT_EQ(sheet->windowNibName(), u"RVStockSplitSheet"_qs);
    EXPECT_FALSE(sheet->isWindowLoaded());
    sheet->runSheetWithWindow(&parent);
    RVSheetWindow *window = sheet->window();
    ASSERT_TRUE(window->findChild<QLineEdit *>(QStringLiteral("ratio")));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    int result = -1;
    QObject::connect(window, &QDialog::finished, [&](int code) { result = code; });

    type(*sheet, u"3"_qs);
    window->findChild<QPushButton *>(QStringLiteral("ok"))->click();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sheet->values->ratio, kit::Value("3")) << "the pending edit was committed";
    EXPECT_EQ(sheet->writes, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(sheet->values->content.isNull()) << "the edited content is cleared when the sheet ends";
    EXPECT_EQ(freed, 0) << "still usable for the rest of the event";

    // The edit is one closed, named group on the document's undo stack.
    EXPECT_EQ(groupingLevelAfterThePass(), 0) << "no undo group left open";
    ASSERT_TRUE(documentUndo()->canUndo());
    EXPECT_EQ(documentUndo()->undoActionName(), u"Stock Split"_qs);
    EXPECT_EQ(stock->value(u"name"), kit::Value("Acme split 3"));
    documentUndo()->undo();
    EXPECT_EQ(stock->value(u"name"), kit::Value("Acme"));
    EXPECT_FALSE(documentUndo()->canUndo()) << "one group, undone at once";
    EXPECT_TRUE(rvtest::waitUntil([] { return freed == 1; }, 2000));
}

TEST_F(SheetController, CancelEndsWithZeroWithoutCommitting)
{
    auto *sheet = new RVStockSplitSheetController;
    sheet->stock = stock;
    sheet->runSheetWithWindow(&parent);
    int result = -1;
    QObject::connect(sheet->window(), &QDialog::finished, [&](int code) { result = code; });
    type(*sheet, u"7"_qs);
    {
        // An outlet that goes away while the sheet runs is let go of, not used.
        const kit::Ref<SplitValues> gone = kit::make<SplitValues>();
        sheet->setObjectController(gone.get());
    }
    EXPECT_FALSE(sheet->objectController());
    sheet->window()->reject(); // Escape and the Cancel button
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sheet->values->ratio, kit::Value("1")) << "nothing committed";
    EXPECT_EQ(sheet->writes, 0);
    EXPECT_EQ(groupingLevelAfterThePass(), 0);
    EXPECT_FALSE(documentUndo()->canUndo()) << "the document's stack is untouched";
    EXPECT_EQ(stock->value(u"name"), kit::Value("Acme"));
    EXPECT_TRUE(rvtest::waitUntil([] { return freed == 1; }, 2000));
}

TEST_F(SheetController, FailedCommitKeepsTheSheetOpenWithTheError)
{
    kit::Ref<RVStockSplitSheetController> sheet(new RVStockSplitSheetController);
    sheet->stock = stock;
    sheet->runSheetWithWindow(&parent);
    type(*sheet, u"two"_qs);
    int finished = 0;
    QObject::connect(sheet->window(), &QDialog::finished, [&](int) { ++finished; });
    sheet->window()->accept();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(sheet->writes, 0) << "nothing is written from a field that did not commit";
    EXPECT_TRUE(sheet->window()->isVisible());
    EXPECT_TRUE(sheet->isSheetRunning());
    EXPECT_EQ(sheet->shownError, u"Not a number."_qs);

    EXPECT_EQ(sheet->values->ratio, kit::Value("1"));
    EXPECT_EQ(groupingLevelAfterThePass(), 0);
    EXPECT_FALSE(documentUndo()->canUndo()) << "a refused commit writes nothing to the document";

    type(*sheet, u"2"_qs);
    sheet->window()->accept();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(sheet->writes, 1);
    EXPECT_EQ(sheet->values->ratio, kit::Value("2"));
    EXPECT_EQ(groupingLevelAfterThePass(), 0);
    EXPECT_EQ(documentUndo()->undoActionName(), u"Stock Split"_qs);
}

TEST_F(SheetController, EachSheetHasItsOwnUndoManager)
{
    kit::Ref<RVStockSplitSheetController> a(new RVStockSplitSheetController), b(new RVStockSplitSheetController);
    kit::UndoManager *undo = a->windowWillReturnUndoManager();
    ASSERT_TRUE(undo);
    EXPECT_EQ(a->windowWillReturnUndoManager(), undo) << "made once";
    EXPECT_NE(b->windowWillReturnUndoManager(), undo);
    EXPECT_NE(undo, documentUndo());

    int value = 0;
    undo->beginUndoGrouping();
    undo->registerUndo([&] { value = 0; });
    value = 1;
    undo->endUndoGrouping();
    a->runSheetWithWindow(&parent);
    a->cancelPressed();
    EXPECT_FALSE(documentUndo()->canUndo()) << "typing in the sheet never reaches the document's stack";
    undo->undo();
    EXPECT_EQ(value, 0);
}

TEST(SheetControllerDeathTest, SheetWithoutABuilderIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kit::Ref<RVSheetController> sheet(new RVSheetController);
    EXPECT_DEATH(sheet->window(), "No interface builder is registered for the nib \"RVSheet\"");
}

} // namespace
