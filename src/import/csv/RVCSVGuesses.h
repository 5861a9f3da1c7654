#pragma once

// Choosing the settings of a freshly read CSV file: the best of the presets and the saved settings,
// or, when none converts a row, guesses of the number locale, the date column with its pattern and
// the type column. Every guess looks at a sample of the rows and can be cancelled; none touches a
// model object, so the choice may run on another thread.

#include "RVCSVImportSettings.h"
#include "RVCSVRowConverter.h"

#include "kit/Date.h"

#include <atomic>
#include <optional>

struct RVCSVGuessOptions
{
    // Rows looked at by each guess; 0: all of them.
    std::size_t sampleSize = 1000;
    const std::atomic<bool> *cancelled = nullptr;
    // The user's locale (empty: read from the environment) and the system's.
    QString userLocale;
    QString systemLocale = QStringLiteral("en_US");
    // Dates at or after this moment do not count (null: now).
    std::optional<kit::Date> now;
};

// The first rows of the file, at most the sample size.
RVCSVRows RVCSVSample(const RVCSVRows &rows, const RVCSVGuessOptions &options);

// The locale to read the file's numbers in, from the way the file's own values write them. A column
// whose every value one style writes (the decimal mark, and the mark grouping thousands when it uses
// one: "1,234.56", "1.234,56", "1 234,56", "1'234.56") votes for it with its values; a column holding
// a value no style writes (a date, a code) votes for nothing, nor does one whose values read either
// way ("1,234": thousands, or three decimals). The decimal mark with more votes wins; then the user's
// locale when it writes numbers so (never the C/POSIX locale), else the system's when it does, else a
// locale that does ("en_US", "de_DE", "fr_FR", "de_CH"). Without a vote either way: the system's.
QString RVCSVGuessNumberLocale(const RVCSVRows &rows, const RVCSVGuessOptions &options);

// How numbers are written in the locale, shown as one: "1,234.56", "1.234,56".
QString RVCSVNumberStyleSample(const QString &locale);

struct RVCSVDateGuess
{
    QString format;
    QString locale;
    int column = -1;
    std::size_t count = 0;
    // A pattern with day and month the other way round reads as many fields (no day is above 12):
    // the order is the user's locale's.
    bool ambiguousOrder = false;
};
// The pattern and column that read the most fields as dates after 1970 and before now; the earlier
// pattern, then the earlier column, on a tie. A pattern that leaves fields unread thus loses to one
// that reads them, whatever the order of day and month. When patterns of both orders read as many
// fields, the one in the order of the user's locale wins. Nothing when no field reads so.
std::optional<RVCSVDateGuess> RVCSVGuessDateColumnAndFormat(const RVCSVRows &rows, int columnCount,
                                                            const RVCSVGuessOptions &options);

// Whether a date pattern writes the day or the month first; None when it writes the year first, the
// month by name, or lacks either.
enum class RVCSVDayMonthOrder { None, DayFirst, MonthFirst };
RVCSVDayMonthOrder RVCSVDayMonthOrderOfPattern(const QString &pattern);

// The column with the most fields whose upper-case text is a type of the mapping; -1 when none has one.
int RVCSVGuessTypeColumn(const RVCSVRows &rows, int columnCount, const kit::Dictionary &mapping,
                         const RVCSVGuessOptions &options);

struct RVCSVSettingsChoice
{
    RVCSVSettings settings;
    // The index of the winning candidate; -1 when the settings were guessed.
    int candidate = -1;
    // The guess of the date column and pattern, when the settings were guessed and one was found.
    std::optional<RVCSVDateGuess> dateGuess;
    bool cancelled = false;
};
// Candidates are settings dictionaries (the presets, then the saved settings). The one converting the
// most sampled rows wins, then the one assigning more fields, then the earlier; one converting no row
// never wins. Without a winner the settings are guessed, with the default mappings.
RVCSVSettingsChoice RVCSVChooseSettings(const RVCSVRows &rows, int columnCount, const kit::Array &candidates,
                                        const RVCSVGuessOptions &options);
