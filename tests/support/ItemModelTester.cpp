#include "ItemModelTester.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>

namespace rvtest {

namespace {

// The tester reports in its own logging category; its warnings become failures of the running test,
// everything else goes where it went before.
QtMessageHandler previousHandler = nullptr;
int installed = 0;

void reportFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && context.category && std::strcmp(context.category, "qt.modeltest") == 0) {
        ADD_FAILURE() << "the item model broke a rule: " << message.toStdString();
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

ItemModelTester::ItemModelTester(QAbstractItemModel *model)
{
    if (installed++ == 0)
        previousHandler = qInstallMessageHandler(reportFailures);
    tester_ = new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Warning, model);
}

ItemModelTester::~ItemModelTester()
{
    delete tester_.data();
    if (--installed == 0)
        qInstallMessageHandler(previousHandler);
}

} // namespace rvtest
