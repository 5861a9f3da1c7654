#include "RVPortfolioReport.h"

#include "ketterel/KTParser.h"
#include "ketterel/KTReport.h"
#include "ketterel/KTTemplate.h"
#include "model/RVAbstractPortfolio.h"
#include "quotedata/RVApplicationServices.h"

#include "gui/RVFormatterController.h"
#include "model/RVTradeValues.h"

#include "foundation/RVError.h"
#include "foundation/RVTemplateEngine.h"

#include "kit/Assert.h"
#include "kit/BoundedRead.h"
#include "kit/Bundle.h"
#include "kit/DateFormatter.h"
#include "kit/Format.h"
#include "kit/NumberFormatter.h"
#include "kit/PropertyList.h"
#include "kit/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// A strings table larger than this is no strings table.
constexpr qint64 kMaximumStringsSize = 1024 * 1024;

int fractionDigits(const char *key)
{
    return int(std::clamp<qint64>(kit::UserDefaults::standard().integerForKey(QString::fromLatin1(key)), 0, 20));
}

} // namespace

// ---- RVPortfolioReport ----

KIT_CLASS(RVPortfolioReport, kit::Object)
{
    cls.property("title", &RVPortfolioReport::title, &RVPortfolioReport::setTitle)
        .property("templatePath", &RVPortfolioReport::templatePath)
        .property("strings", &RVPortfolioReport::strings);
}

RVPortfolioReport::RVPortfolioReport(const QString &templatePath, const QString &stringsPath)
    : templatePath_(templatePath)
{
    if (!stringsPath.isEmpty())
        strings_ = readStringsTable(stringsPath);
    const QString name = baseName();
    title_ = name;
    if (strings_.isDictionary()) {
        const kit::Dictionary &table = strings_.toDictionary();
        for (const QString &key : {name, QStringLiteral("title")}) {
            const kit::Value entry = table.value(kit::Value(key));
            if (entry.isString() && !entry.toString().isEmpty()) {
                title_ = entry.toString();
                break;
            }
        }
    }
}

QString RVPortfolioReport::baseName() const { return QFileInfo(templatePath_).completeBaseName(); }

kit::Value RVPortfolioReport::readStringsTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    bool tooLarge = false;
    if (!kit::readAtMost(file, kMaximumStringsSize, &bytes, &tooLarge) || tooLarge)
        return {};
    kit::Dictionary table;
    if (kit::readStringsTable(bytes, &table))
        return kit::Value(std::move(table));
    // Also a property list, as long as it is a dictionary.
    kit::Value value;
    if (kit::readPropertyList(bytes, &value) && value.isDictionary())
        return value;
    return {};
}

// ---- RVScriptedPortfolioReport ----

KIT_CLASS(RVScriptedPortfolioReport, RVPortfolioReport)
{
    cls.method("format:withDecimals:", &RVScriptedPortfolioReport::format)
        .method("formatPrice:", &RVScriptedPortfolioReport::formatPrice)
        .method("formatAmount:", &RVScriptedPortfolioReport::formatAmount)
        .method("formatQuantity:", &RVScriptedPortfolioReport::formatQuantity)
        .method("formatExchangeRate:", &RVScriptedPortfolioReport::formatExchangeRate)
        .method("formatDate:", &RVScriptedPortfolioReport::formatDate)
        .method("roundAmount:", &RVScriptedPortfolioReport::roundAmount)
        .property("generationDate", &RVScriptedPortfolioReport::generationDate);
}

QString RVScriptedPortfolioReport::messagePage(const QString &message)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body><p class=\"error\">%1</p>"
                          "</body></html>\n")
        .arg(RVTemplateEngine::htmlEscapedValue(message));
}

QString RVScriptedPortfolioReport::generateHTMLReportForPortfolio(RVAbstractPortfolio *portfolio,
                                                                  const std::optional<kit::Date> &fromDate,
                                                                  const std::optional<kit::Date> &toDate)
{
    KIT_ASSERT_MAIN_THREAD();
    const QString name = QFileInfo(templatePath()).fileName();
    QFile file(templatePath());
    if (!file.open(QIODevice::ReadOnly))
        return messagePage(
            kit::format(kit::localized("The report template \"%@\" could not be read: %@"), name, file.errorString()));
    QByteArray bytes;
    bool tooLarge = false;
    if (!kit::readAtMost(file, kMaximumTemplateSize, &bytes, &tooLarge))
        return messagePage(
            kit::format(kit::localized("The report template \"%@\" could not be read: %@"), name, file.errorString()));
    if (tooLarge)
        return messagePage(kit::format(kit::localized("The report template \"%@\" is too large."), name));
    if (bytes.trimmed().isEmpty())
        return messagePage(kit::format(kit::localized("The report template \"%@\" is empty."), name));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return messagePage(kit::format(kit::localized("The report template \"%@\" is not UTF-8 text."), name));

    RVError error;
    const std::shared_ptr<KTTemplate> parsed = KTParser::sharedParser().parseTemplateInString(text, &error);
    if (!parsed)
        return messagePage(error.localizedDescription());

    generationDate_ = kit::Date::now();
    KTReportInput input;
    input.portfolio = kit::Ref<kit::Object>(portfolio);
    input.fromDate = fromDate;
    input.toDate = toDate;
    input.report = kit::Ref<kit::Object>(this);
    return KTExpandReportTemplate(*parsed, input);
}

namespace {

// The number with at least `minimum` and at most `maximum` decimals; empty for no number.
QString formatted(const kit::Value &value, int minimum, int maximum)
{
    if (!value.isNumber() || value.isBool())
        return QStringLiteral(""); // empty, not nil
    const kit::Decimal number = value.toDecimal();
    if (number.isNaN())
        return QStringLiteral(""); // empty, not nil
    // One formatter per number of decimals for the whole program: making one is far dearer than
    // using it, and a report formats thousands of numbers.
    static std::map<std::pair<int, int>, std::unique_ptr<kit::NumberFormatter>> formatters;
    minimum = std::clamp(minimum, 0, 20);
    maximum = std::clamp(maximum, minimum, 20);
    std::unique_ptr<kit::NumberFormatter> &formatter = formatters[{minimum, maximum}];
    if (!formatter) {
        formatter = std::make_unique<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
        formatter->setUsesGroupingSeparator(true);
        formatter->setGeneratesDecimalNumbers(true);
        formatter->setMinimumFractionDigits(minimum);
        formatter->setMaximumFractionDigits(maximum);
        formatter->setRoundingMode(RVShownNumberRounding);
    }
    return formatter->stringForObjectValue(kit::Value(number)).value_or(QStringLiteral(""));
}

} // namespace

QString RVScriptedPortfolioReport::format(const kit::Value &value, int decimals) const
{
    return formatted(value, decimals, decimals);
}

kit::Value RVScriptedPortfolioReport::roundAmount(const kit::Value &value) const
{
    if (value.isNull())
        return kit::Value(kit::Decimal());
    if (!value.isNumber() || value.isBool())
        return kit::Value();
    const kit::Decimal number = value.toDecimal();
    if (number.isNaN())
        return kit::Value(number); // no figure (a value without a rate): still none, and shown empty
    return kit::Value(number.round(RVAmountFractionDigits(), kit::Decimal::RoundingMode::Plain));
}

QString RVScriptedPortfolioReport::formatPrice(const kit::Value &number) const
{
    return format(number, fractionDigits("PriceMinimumFractionDigits"));
}

QString RVScriptedPortfolioReport::formatAmount(const kit::Value &number) const
{
    return format(number, fractionDigits("AmountMinimumFractionDigits"));
}

QString RVScriptedPortfolioReport::formatQuantity(const kit::Value &number) const
{
    const int digits = fractionDigits("QuantityMinimumFractionDigits");
    return formatted(number, digits, std::max(digits, RVMaximumQuantityFractionDigits));
}

QString RVScriptedPortfolioReport::formatExchangeRate(const kit::Value &number) const { return format(number, 5); }

QString RVScriptedPortfolioReport::formatDate(const kit::Value &date) const
{
    static const kit::DateFormatter formatter(kit::DateFormatter::Style::Short, kit::DateFormatter::Style::None);
    if (!date.isDate())
        return QStringLiteral(""); // empty, not nil
    return formatter.stringForObjectValue(date).value_or(QStringLiteral(""));
}

// ---- Finding the reports ----

std::vector<kit::Ref<RVScriptedPortfolioReport>> RVPortfolioReportsInFolders(const QStringList &folders)
{
    std::vector<kit::Ref<RVScriptedPortfolioReport>> reports;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (folder.isEmpty() || !dir.exists())
            continue;
        const QStringList names =
            dir.entryList({QStringLiteral("*.kthtml")}, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
        for (const QString &name : names) {
            const QString path = dir.absoluteFilePath(name);
            const QString strings =
                dir.absoluteFilePath(QFileInfo(name).completeBaseName() + QStringLiteral(".strings"));
            reports.push_back(
                kit::make<RVScriptedPortfolioReport>(path, QFileInfo(strings).isFile() ? strings : QString()));
        }
    }
    std::stable_sort(reports.begin(), reports.end(),
                     [](const auto &a, const auto &b) { return a->title().localeAwareCompare(b->title()) < 0; });
    return reports;
}

QStringList RVPortfolioReportFolders()
{
    return {
        QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports")),
        QDir(RVApplicationServices::sharedInstance().applicationSupportFolder()).filePath(QStringLiteral("Reports"))};
}
