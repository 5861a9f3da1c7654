/*
 * Reads the category names once, when the shared instance is constructed, and answers lookups by
 * index from that list. Every failure to read ends in an empty list, for which nameAtIndex()
 * returns nothing, so callers need no separate error path.
 */
#include "RVFundCategoriesController.h"

#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/PropertyList.h"

#include <QFileInfo>

namespace {
// Far above any real list of categories; a larger file is not read.
constexpr qint64 kMaximumFileSize = 4 * 1024 * 1024;
} // namespace

RVFundCategoriesController &RVFundCategoriesController::sharedInstance()
{
    static RVFundCategoriesController instance;
    return instance;
}

RVFundCategoriesController::RVFundCategoriesController()
    : fundCategories_(readFundCategories(
          kit::Bundle::main().pathForResource(QStringLiteral("fundcategories"), QStringLiteral("plist"))))
{ }

QStringList RVFundCategoriesController::readFundCategories(const QString &path)
{
    QStringList names;
    if (path.isEmpty())
        return names;
    // A missing file has size 0 here and passes; the read below then reports it.
    if (QFileInfo(path).size() > kMaximumFileSize) {
        RVLog("Fund categories: %@ is too large", path);
        return names;
    }
    kit::Value value;
    QString error;
    if (!kit::readPropertyListFile(path, &value, &error) || !value.isArray()) {
        RVLog("Fund categories: cannot read %@: %@", path, error.isEmpty() ? QStringLiteral("not an array") : error);
        return names;
    }
    // An array of "A", 7, "B" becomes "A", "", "B", so index 2 still finds "B".
    for (const kit::Value &entry : value.toArray())
        names.push_back(entry.isString() ? entry.toString() : QString());
    return names;
}

// An entry that was not text gives an empty string, while an index outside the list gives no value
// at all.
std::optional<QString> RVFundCategoriesController::nameAtIndex(long long index) const
{
    if (index < 0 || index >= fundCategories_.size())
        return std::nullopt;
    return fundCategories_.at(static_cast<qsizetype>(index));
}
