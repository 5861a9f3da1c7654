// Makes the application's empty database: a store of the current model with nothing in it, which the
// application copies into place on a first launch. Run at build time: rv_make_template <output file>.

#include "RVStoreModel.h"

#include "kit/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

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
