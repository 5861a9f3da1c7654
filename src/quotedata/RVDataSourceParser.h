#pragma once

// RVDataSourceParser — turns one answer of a quote feed or search service (CSV, or JSON-like text) into
// records: dictionaries from field name to value, prices as decimals and times as dates. Made once per
// data source from its options ("Format", "Fields", "FieldSeparator", "NullPlaceHolder",
// "DecimalSeparator", "GroupingSeparator", "TimeFormat", "TimeZone", "ResultPath", "FieldMapping");
// arrayFromData may run on several threads at once: every parse makes its own formatters and reader.
// Values that cannot be read are left out of their record; the record stays.

#include "foundation/RVError.h"

#include "kit/Value.h"

#include <QByteArray>

#include <memory>
#include <optional>

class RVDataSourceParser
{
public:
    virtual ~RVDataSourceParser();

    // By the option "Format": absent or "text/csv" a CSV parser, "text/json" a JSON parser, anything
    // else none.
    static std::shared_ptr<const RVDataSourceParser> dataSourceParserWithOptions(const kit::Dictionary &options);

    // The records of one answer; nothing (with the error when there is one to tell) for an answer
    // that cannot be read.
    virtual std::optional<kit::Array> arrayFromData(const QByteArray &data, RVError *error) const = 0;

protected:
    explicit RVDataSourceParser(const kit::Dictionary &options) : options_(options) { }
    const kit::Dictionary &options() const { return options_; }

private:
    kit::Dictionary options_;
};
