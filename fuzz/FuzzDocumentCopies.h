#pragma once

// The fuzz targets that run each input against a real database document: one small document is made
// once per run (the template), and every input opens a fresh copy of it, so that no input sees what
// an earlier one left behind. Any failure of the set-up aborts: it is the target's fault, never the
// input's.

#include "model/RVDocument.h"

#include "foundation/RVError.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

namespace fuzzdoc {

// The run's scratch folder, removed at exit.
inline QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

inline QString templatePath() { return folder().filePath(QStringLiteral("template.rvdb")); }

// Makes the template: a new document whose context `fill` fills, then saved.
inline void makeTemplate(const std::function<void(kit::ManagedObjectContext *)> &fill)
{
    auto document = kit::make<RVDocument>();
    document->setMainDocument(false);
    RVError error;
    if (!document->openAtPath(templatePath(), &error))
        std::abort();
    fill(document->managedObjectContext());
    if (!document->saveDocument(&error))
        std::abort();
}

// A fresh copy of the template, opened, its undo manager grouping only by hand.
inline kit::Ref<RVDocument> openCopy()
{
    const QString path = folder().filePath(QStringLiteral("fuzz.rvdb"));
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    if (!QFile::copy(templatePath(), path))
        std::abort();
    auto document = kit::make<RVDocument>();
    document->setMainDocument(false);
    RVError error;
    if (!document->openAtPath(path, &error))
        std::abort();
    document->managedObjectContext()->undoManager()->setGroupsByEvent(false);
    return document;
}

} // namespace fuzzdoc
