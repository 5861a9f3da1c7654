#pragma once

// RVFundCategoriesController — the fund category names of the bundle's "fundcategories" property
// list (an array of names). An instrument's fund category ("morningStarCategory") is an index into
// it. One shared instance, made on first use (thread-safe); the list is read once and never changes.
// A missing or unreadable resource gives an empty list (and a log line); entries that are not text
// count as empty names, so the indexes of the others stay right.

#include <QString>
#include <QStringList>

#include <optional>

class RVFundCategoriesController
{
public:
    static RVFundCategoriesController &sharedInstance();
    RVFundCategoriesController(const RVFundCategoriesController &) = delete;
    RVFundCategoriesController &operator=(const RVFundCategoriesController &) = delete;

    const QStringList &fundCategories() const { return fundCategories_; }
    // The name at the index; nothing outside the list.
    std::optional<QString> nameAtIndex(long long index) const;

    // Reads a list from a property-list file (the shared instance reads the bundle's).
    static QStringList readFundCategories(const QString &path);

private:
    RVFundCategoriesController();
    QStringList fundCategories_;
};
