#pragma once

// Running a report template for a host (the portfolio reports):
//
//   1. the template file is parsed; when that fails the page is the error's description;
//   2. a new environment gets "portfolio", "fromDate", "toDate" (both KTNull when the range is open
//      at both ends; an open end alone is the current date; an open start alone is KTNull) and
//      "report";
//   3. every restriction is switched on (KTRestrictAll): from here on the template reaches only what
//      the classes make available (the report's class allows its formatting methods itself);
//   4. the helpers are defined: l(text) the report's translation of the text from its "strings"
//      table, or the text itself when the report has no table or no entry for it; h(value) the
//      value's text with & < > " ' escaped for HTML, for every value a template takes from
//      instruments, names and notes; fp, fa, fq, fe and fd, which format with the report's
//      formatPrice:, formatAmount:, formatQuantity:, formatExchangeRate: and formatDate:;
//   5. the template is expanded; an exception's reason becomes the page instead;
//   6. the environment is released, which ends the helpers.
//
// l and h read no variable and assign none, so a template's own names (t, s, ...) stay as they are.

#include "KTObject.h"
#include "KTTemplate.h"

#include "kit/Date.h"

#include <QString>

#include <memory>
#include <optional>

struct KTReportInput
{
    KTObjectRef portfolio;
    std::optional<kit::Date> fromDate; // nothing: open
    std::optional<kit::Date> toDate; // nothing: open
    KTObjectRef report;
};

// The page of the report template at the path.
QString KTExpandReportTemplateAtPath(const QString &path, const KTReportInput &input);
// The page of an already parsed template (steps 2 to 6).
QString KTExpandReportTemplate(KTTemplate &reportTemplate, const KTReportInput &input);

// The object behind l and h: scripts reach it only through those two closures.
class KTReportHelpers final : public kit::Object
{
    KIT_OBJECT(KTReportHelpers)
public:
    explicit KTReportHelpers(KTObjectRef report) : report_(std::move(report)) { }

    // The translation of the text in the report's "strings" table, or the text itself.
    KTObjectRef localizedString(const KTObjectRef &text) const;
    // The value's text (as an output tag writes it) escaped for HTML.
    static QString htmlEscapedString(const KTObjectRef &value);

private:
    KTObjectRef report_;
};
