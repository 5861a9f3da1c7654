// The tests' item model tester: a model that breaks a rule fails the running test with the
// tester's message, a sound one passes, and a model may go before its tester.

#include "ItemModelTester.h"

#include <QAbstractTableModel>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A table of `rows` rows and one column whose announcements can be made wrong.
class TableModel : public QAbstractTableModel
{
public:
    int rows = 2;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows; }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return index.isValid() && role == Qt::DisplayRole ? QVariant(index.row()) : QVariant();
    }
    void insertRowSoundly()
    {
        beginInsertRows(QModelIndex(), rows, rows);
        ++rows;
        endInsertRows();
    }
    // Announces a row while the count does not change.
    void insertRowWithoutIt()
    {
        beginInsertRows(QModelIndex(), rows, rows);
        endInsertRows();
    }
};

} // namespace

TEST(ItemModelTester, ABrokenRuleFailsTheTestAndASoundChangeDoesNot)
{
    TableModel model;
    rvtest::ItemModelTester tester(&model);
    model.insertRowSoundly();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_NONFATAL_FAILURE(model.insertRowWithoutIt(), "the item model broke a rule");
}

TEST(ItemModelTester, AModelMayGoBeforeItsTester)
{
    auto model = std::make_unique<TableModel>();
    rvtest::ItemModelTester tester(model.get());
    model.reset();
    // Reports still reach the test through the testers made afterwards.
    TableModel other;
    rvtest::ItemModelTester again(&other);
    EXPECT_NONFATAL_FAILURE(other.insertRowWithoutIt(), "the item model broke a rule");
}
