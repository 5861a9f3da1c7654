// The rule editor's phrases come from the "Rules" strings table of the main bundle.

#include "kit/Bundle.h"
#include "kit/ui/RuleEditor.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Writes a small bundle into a temporary directory, makes it the main bundle, and reads the
// phrases back from the pop-ups and labels of a real editor. The table translates three phrases
// and omits "begins with", so the lookup and its fallback both show in one row.
TEST(RuleEditorPhrases, OperatorsAndGroupsSpeakTheRulesTable)
{
    QTemporaryDir dir;
    QFile info(dir.filePath("Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("{ CFBundleIdentifier = org.example.Rules; }");
    info.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("English.lproj"));
    QFile table(dir.filePath("English.lproj/Rules.strings"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(
        QString::fromUtf8(
            "\"contains\" = \"enthält\";\n\"Any\" = \"Irgendeine\";\n\"of the following are true\" = \"der folgenden trifft zu\";\n")
            .toUtf8());
    table.close();
    // Set before the editor is built, so that phrases looked up while its rows are made come from
    // this table.
    kit::Bundle::setMainBundlePath(dir.path());

    {
        kit::RuleEditor editor;
        auto texts = std::make_shared<kit::RuleRowTemplate>();
        texts->setLeftKeyPaths({QStringLiteral("title")});
        // This order fixes the item indexes checked below: Contains is item 0 and BeginsWith is
        // item 1.
        texts->setOperators({kit::Predicate::Operator::Contains, kit::Predicate::Operator::BeginsWith});
        editor.setRowTemplates({texts});
        editor.addRow();
        auto *row = editor.findChild<kit::RuleRow *>();
        ASSERT_TRUE(row);
        // A translated phrase, and one the table lacks (it stays as written).
        EXPECT_EQ(row->operatorPopUp()->itemText(0), QString::fromUtf8("enthält"));
        EXPECT_EQ(row->operatorPopUp()->itemText(1), "begins with");
        EXPECT_EQ(editor.rootRow()->kindPopUp()->itemText(1), "Irgendeine");
        QStringList labels;
        for (QLabel *label : editor.rootRow()->findChildren<QLabel *>())
            labels << label->text();
        EXPECT_TRUE(labels.contains("der folgenden trifft zu"));
        // The phrases are only shown: the rule reads as before.
        EXPECT_EQ(editor.predicate().predicateFormat(),
                  kit::Predicate::predicateWithFormat("title CONTAINS \"\"").predicateFormat());
    }
    // The path is static and would carry over into later tests. It is cleared once the editor is
    // gone and before the directory is deleted.
    kit::Bundle::setMainBundlePath(QString());
}
