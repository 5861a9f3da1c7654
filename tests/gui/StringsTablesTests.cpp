// Every text the program shows comes from the strings tables: the literal keys handed to
// kit::localized in the sources have an entry in the default table, and nothing goes through Qt's
// translator (which no table reaches).

#include "kit/Bundle.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(StringsTables, EveryLiteralKeyOfTheSourcesHasAnEntry)
{
    const kit::Dictionary &table = kit::Bundle::main().stringsTable(QStringLiteral("Localizable"));
    ASSERT_FALSE(table.isEmpty());
    const QRegularExpression key(
        QStringLiteral(R"re(kit::localized\(\s*(?:QStringLiteral\()?"((?:[^"\\]|\\.)*)"\)*\s*[,)])re"));
    const QRegularExpression withTable(QStringLiteral(R"re(kit::localized\([^;]*?,\s*"[A-Za-z]+"\))re"));
    int keys = 0;
    QDirIterator files(QStringLiteral(RV_SOURCE_DIR "/src"), {QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_FALSE(text.contains(QStringLiteral("QCoreApplication::translate"))) << file.fileName().toStdString();
        for (auto it = key.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (withTable.match(text, match.capturedStart()).capturedStart() == match.capturedStart())
                continue; // a key of another table
            QString literal = match.captured(1);
            literal.replace(QStringLiteral("\\\""), QStringLiteral("\""));
            ++keys;
            EXPECT_TRUE(table.contains(kit::Value(literal)))
                << file.fileName().toStdString() << ": \"" << literal.toStdString() << "\" has no entry";
        }
    }
    EXPECT_GT(keys, 40);
}
