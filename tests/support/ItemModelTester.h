#pragma once

// Qt's item model tester on a model for the life of this object: it checks the model's answers
// (index, parent, row and column counts, data of the usual roles) now and at every insertion,
// removal, move, reset, layout change and data change the model announces. A rule the model breaks
// fails the running test with the tester's message. A model that goes first takes its tester along.
//
//     RVSomeModel model;
//     rvtest::ItemModelTester tester(&model);
//     ... drive the model ...

#include <QAbstractItemModelTester>
#include <QPointer>

class QAbstractItemModel;

namespace rvtest {

class ItemModelTester
{
public:
    explicit ItemModelTester(QAbstractItemModel *model);
    ~ItemModelTester();
    ItemModelTester(const ItemModelTester &) = delete;
    ItemModelTester &operator=(const ItemModelTester &) = delete;

private:
    QPointer<QAbstractItemModelTester> tester_;
};

} // namespace rvtest
