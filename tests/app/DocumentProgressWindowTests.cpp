// The database document shows the shared progress panel while it migrates a store.

#include "ScopedDocumentServices.h"

#include "app/RVAppDocumentServices.h"
#include "model/RVDocument.h"
#include "model/RVModelVersions.h"
#include "gui/RVProgressWindow.h"
#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"
#include "kit/MigrationManager.h"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Writes a one-sector store under an earlier model, then opens it through RVDocument, so that it
// has to be migrated to the current model. A probe function in the attribute mapping runs in the
// middle of that migration and records the text of the panel on screen, since by the time
// openAtPath returns the panel must be gone again. The earlier model, the mapping and the probe
// are registered before the document opens and taken back afterwards.
TEST(DocumentProgressWindow, ShownWhileAStoreIsMigratedAndHiddenAfterwards)
{
    kit::ManagedObjectModel earlier(0, QStringLiteral("0-progress"));
    earlier.entity("Sector").attribute("name", kit::AttributeType::String);
    ASSERT_TRUE(earlier.finish());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
    {
        // The inner scope lets go of this context before the document opens the same file.
        auto context = kit::make<kit::ManagedObjectContext>(earlier);
        ASSERT_TRUE(context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, nullptr));
        // The probe is called on a mapped value: without this row nothing would read the panel and
        // shownText would stay empty.
        context->insertNewObject(u"Sector")->setValue(u"name", kit::Value("Energy"));
        ASSERT_TRUE(context->save(nullptr));
    }

    // The sector's name passes through a function that looks at the panel shown at that moment.
    QString shownText;
    kit::MigrationManager::registerFunction(
        QStringLiteral("probe:"),
        [&shownText](kit::MigrationManager &, const kit::Array &arguments, kit::Value *result, QString *) {
            if (RVProgressWindow *panel = RVProgressWindow::shownProgressWindow())
                shownText = panel->textField()->text();
            *result = arguments.at(0);
            return true;
        });
    kit::MappingModel mapping(earlier.versionIdentifier(), RVStoreModel::current().versionIdentifier());
    kit::EntityMapping &sectors =
        mapping.addEntityMapping(QStringLiteral("Sectors"), QStringLiteral("Sector"), QStringLiteral("Sector"));
    sectors.attributeMappings.push_back(
        {QStringLiteral("name"),
         kit::MappingExpression::functionCall(QStringLiteral("probe:"),
                                              {kit::MappingExpression::sourceKeyPath(QStringLiteral("name"))})});
    RVModelVersions::registerModel(&earlier);
    RVModelVersions::registerMappingModel(&mapping);
    const rvtest::ScopedDocumentServices services(std::make_shared<RVAppDocumentServices>());

    {
        auto document = kit::make<RVDocument>();
        RVError error;
        EXPECT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
        EXPECT_EQ(shownText, QStringLiteral("Updating database…"));
        EXPECT_EQ(RVProgressWindow::shownProgressWindow(), nullptr);
        ASSERT_EQ(document->sectors().size(), 1u);
    }

    RVModelVersions::unregisterMappingModel(&mapping);
    RVModelVersions::unregisterModel(&earlier);
    // The probe refers to shownText, a local of this test, so an empty function takes its place
    // before the test returns.
    kit::MigrationManager::registerFunction(QStringLiteral("probe:"), {});
}
