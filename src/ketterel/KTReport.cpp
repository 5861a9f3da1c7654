/*
 * Turns a parsed report template and its input into the finished page text. The portfolio, dates
 * and report go into a new environment, restrictions are switched on, the helper closures are
 * defined, and only then is the template expanded. The closures for translation and escaping are
 * bound by selector to one helper object that holds the report. Failures do not leave as
 * exceptions of the script kind: a parse error or a raised exception becomes the page's text.
 */
#include "KTReport.h"

#include "KTAvailability.h"
#include "KTBridge.h"
#include "KTClosure.h"
#include "KTCollections.h"
#include "KTEnvironment.h"
#include "KTEvaluation.h"
#include "KTException.h"
#include "KTParser.h"
#include "KTValues.h"
#include "foundation/RVError.h"
#include "foundation/RVTemplateEngine.h"

// The selectors registered here must match the strings given to closureWithTarget below, since
// that is how l and h find their methods.
KT_CLASS(KTReportHelpers, "KTReportHelpers", kit::Object)
{
    cls.method(
           QStringLiteral("localizedString:"),
           [](const KTReportHelpers &helpers, kit::Object *text) { return helpers.localizedString(KTObjectRef(text)); })
        .method(QStringLiteral("htmlEscapedString:"),
                [](const KTReportHelpers &, kit::Object *value) { return htmlEscapedString(KTObjectRef(value)); });
}

KTObjectRef KTReportHelpers::localizedString(const KTObjectRef &text) const
{
    if (!text || !report_)
        return text;
    KTObjectRef strings;
    try {
        strings = KTValueForKey(report_, KTString::stringWithString(QStringLiteral("strings")), 0, KTLocation{});
    } catch (const KTRaisedException &) {
        return text; // a report without a strings table
    }
    const auto *table = KTCast<KTDictionary>(strings.get());
    // A "strings" value that is not a dictionary counts as no table, so the text comes back
    // unchanged.
    if (!table)
        return text;
    KTObjectRef translation = table->objectForKey(text);
    // An entry holding either kind of null counts as missing too; otherwise a label could turn
    // into a null on the page.
    if (!translation || translation.get() == KTNull::null() || translation.get() == KTPlatformNull::null())
        return text;
    return translation;
}

QString KTReportHelpers::htmlEscapedString(const KTObjectRef &value)
{
    return RVTemplateEngine::htmlEscapedValue(KTKetterelDescription(value));
}

namespace {

KTObjectRef orNull(const KTObjectRef &object) { return object ? object : KTObjectRef(KTNull::null()); }

KTObjectRef dateOrNull(const std::optional<kit::Date> &date)
{
    return date ? KTObjectRef(KTDate::dateWithDate(*date)) : KTObjectRef(KTNull::null());
}

} // namespace

QString KTExpandReportTemplate(KTTemplate &reportTemplate, const KTReportInput &input)
{
    try {
        kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
        environment->setValue(orNull(input.portfolio), QStringLiteral("portfolio"));
        KTObjectRef from = dateOrNull(input.fromDate);
        KTObjectRef to = dateOrNull(input.toDate);
        // The clock is read once, before expansion, so the whole page works with one end date
        // however long it takes.
        if (input.fromDate && !input.toDate)
            to = KTDate::dateWithDate(kit::Date::now());
        environment->setValue(from, QStringLiteral("fromDate"));
        environment->setValue(to, QStringLiteral("toDate"));
        environment->setValue(orNull(input.report), QStringLiteral("report"));

        // This comes before the definitions below, so those are evaluated in an already restricted
        // environment, just like the template.
        environment->setRestrictions(KTRestrictAll);

        const KTObjectRef helpers(new KTReportHelpers(input.report));
        environment->setValue(KTClosure::closureWithTarget(helpers, QStringLiteral("localizedString:")),
                              QStringLiteral("l"));
        environment->setValue(KTClosure::closureWithTarget(helpers, QStringLiteral("htmlEscapedString:")),
                              QStringLiteral("h"));
        const char *definitions[] = {
            "fp = ^(n) { report formatPrice:n;};",    "fa = ^(n) { report formatAmount:n;};",
            "fq = ^(n) { report formatQuantity:n;};", "fe = ^(n) { report formatExchangeRate:n;};",
            "fd = ^(d) { report formatDate:d;};",
        };
        for (const char *definition : definitions)
            KTEvaluateWithEnvironment(QString::fromLatin1(definition), *environment, nullptr);

        QString page = reportTemplate.stringExpansionInEnvironment(*environment);
        environment.reset(); // ends the helpers' closures
        return page;
    } catch (const KTRaisedException &exception) {
        return exception.reason();
    }
}

QString KTExpandReportTemplateAtPath(const QString &path, const KTReportInput &input)
{
    RVError error;
    const std::shared_ptr<KTTemplate> parsed = KTParser::sharedParser().parseTemplateInFile(path, &error);
    if (!parsed)
        return error.localizedDescription();
    // The local shared pointer keeps the parsed template alive until the expansion has returned.
    return KTExpandReportTemplate(*parsed, input);
}
