// Makes the application's empty database: a store of the current model that holds no instruments,
// portfolios or lists, only the usual income categories (so that income can be recorded from the
// start), which the application copies into place on a first launch. Run at build time:
// rv_make_template <output file>.

#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// The names the OFX import gives its income types, so that an import finds them.
const char *const kIncomeCategories[] = {"Dividends", "Interest", "Capital Gains (Long Term)",
                                         "Capital Gains (Short Term)", "Miscellaneous"};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: rv_make_template <output file>\n");
        return 2;
    }
    const QString output = QFileInfo(arguments.at(1)).absoluteFilePath();
    QDir().mkpath(QFileInfo(output).absolutePath());
    // Built beside the output under a temporary name, then renamed over it.
    const QString building = output + QStringLiteral(".building");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(building + QLatin1String(suffix));
    {
        auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        if (!context->open(building, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error)) {
            std::fprintf(stderr, "rv_make_template: %s\n", qPrintable(error.message));
            return 1;
        }
        for (const char *name : kIncomeCategories)
            context->insertNewObject(u"IncomeCategory")->setValue(u"name", kit::Value(QString::fromUtf8(name)));
        if (!context->save(&error)) {
            std::fprintf(stderr, "rv_make_template: %s\n", qPrintable(error.message));
            return 1;
        }
        context->close();
    }
    if (QFileInfo::exists(building + QStringLiteral("-wal"))) {
        std::fprintf(stderr, "rv_make_template: the store was not closed cleanly\n");
        return 1;
    }
    QFile::remove(output);
    if (!QFile::rename(building, output)) {
        std::fprintf(stderr, "rv_make_template: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
