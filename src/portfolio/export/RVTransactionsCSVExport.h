#pragma once

// The CSV export of a portfolio's transactions (File ▸ Export Transactions…): every transaction of
// the portfolio, or of every portfolio under a folder, one line each, oldest first (transactions of
// one date in the order they were made), under a header line of sixteen keys. Numbers are written in
// the "en_US" locale without grouping separators whatever the user's locale, dates as
// "yyyy-MM-dd HH:mm" in the user's time zone, other values quoted with backslash escapes; a value a
// kind of transaction does not have is an empty field.
//
// The file is written through a temporary file that takes the old file's place only once every
// line is written: a failed export leaves an existing file as it was and no partial file.
//
// Main thread only.

#include "foundation/RVError.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;
class RVAbstractPortfolio;
class RVCSVWriter;

// The sixteen column keys, in order.
const QStringList &RVTransactionsCSVExportKeys();

// The writer with the keys, formatters, header line and empty placeholder of the export.
RVCSVWriter RVTransactionsCSVWriter();

// Writes the file. `wrapDevice`, when given, stands between the writer and the temporary file (a
// test injects a failing device through it).
using RVCSVExportDeviceWrapper = std::function<std::unique_ptr<QIODevice>(QIODevice &file)>;
bool RVWriteTransactionsToCSVFile(const RVAbstractPortfolio *portfolio, const QString &path, RVError *error,
                                  const RVCSVExportDeviceWrapper &wrapDevice = {});

// What the export action of the portfolio view runs: a modal save panel ("Export", "csv"), then the
// file; a failure is shown in an alert on the window. Nothing happens for no portfolio or on Cancel.
void RVExportTransactionsToCSV(QWidget *window, RVAbstractPortfolio *portfolio);

// The save panel, replaceable for tests: answers the chosen path, or an empty text for Cancel. It
// offers the proposed file name (empty: none).
using RVExportSavePanelRunner =
    std::function<QString(QWidget *window, const QString &title, const QString &proposedName)>;
void RVSetExportSavePanelRunner(RVExportSavePanelRunner runner);
// Runs the export save panel (or the runner a test set): the chosen path, empty for Cancel.
QString RVRunExportSavePanel(QWidget *window, const QString &title, const QString &proposedName = QString());
// The file name the export panels offer for a portfolio or list: "<name>.csv", the name made a plain
// file name (no folder separators, no leading dot); empty for an empty name.
QString RVExportFileNameForName(const QString &name);
// The device wrapper the export action writes through (none unless a test sets one).
void RVSetExportDeviceWrapper(RVCSVExportDeviceWrapper wrapper);
