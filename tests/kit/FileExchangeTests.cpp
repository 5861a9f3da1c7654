/*
 * Checks that two files trade contents, both through the general call and through the renaming
 * variant called directly, and that a missing partner leaves the folder unchanged.
 */
#include "kit/FileExchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives empty bytes for an unreadable file too, so the tests use contents that are not empty.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(FileExchange, SwapsTwoFilesOrLeavesBothAsTheyWere)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b"));
    writeFile(a, "alpha");
    writeFile(b, "beta");
    QString error;
    ASSERT_TRUE(kit::exchangeFiles(a, b, &error)) << error.toStdString();
    EXPECT_EQ(contentsOf(a), QByteArray("beta"));
    EXPECT_EQ(contentsOf(b), QByteArray("alpha"));
    // Swaps the already swapped files, so success brings the original contents back.
    ASSERT_TRUE(kit::detail::exchangeFilesByRenaming(a, b, &error)) << error.toStdString();
    EXPECT_EQ(contentsOf(a), QByteArray("alpha"));
    EXPECT_EQ(contentsOf(b), QByteArray("beta"));

    // A missing partner: nothing moves.
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(kit::exchangeFiles(a, missing, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(kit::detail::exchangeFilesByRenaming(a, missing, &error));
    EXPECT_EQ(contentsOf(a), QByteArray("alpha"));
    EXPECT_FALSE(QFileInfo::exists(missing));
    // Hidden files are counted as well, so a temporary name left behind by the renaming would
    // show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

} // namespace
