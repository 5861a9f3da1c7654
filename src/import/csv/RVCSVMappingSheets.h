#pragma once

// The two sheets of the CSV import panel:
//  - RVMappingsSheetController edits a text-to-number mapping: which texts of the type column mean
//    which transaction type, or which texts of the accounting-method column mean which method. Each
//    row is a text and one of the offered names; OK stores every text in upper case with the number
//    of its name (the later of two equal texts wins), Cancel leaves the mapping as it was.
//  - RVSymbolMappingSheetController edits the panel's instrument matches: the library instrument, or
//    none, for each instrument text of the file. OK confirms every row, guesses included.
// Both answer through a callback when OK is pressed; the panel then rebuilds its records.

#include "RVCSVInstrumentMatcher.h"

#include "gui/RVSheetController.h"

#include "kit/ManagedObjectContext.h"
#include "kit/Value.h"

#include <QString>
#include <QStringList>

#include <functional>

class QTableWidget;

class RVMappingsSheetController : public RVSheetController
{
    KIT_OBJECT(RVMappingsSheetController)

public:
    using Completion = std::function<void(const kit::Dictionary &mapping)>;

    RVMappingsSheetController(const kit::Dictionary &mapping, const QStringList &values,
                              const QString &valueDescription, const QString &sheetDescription, Completion completion);

    static RVMappingsSheetController *runSheetWithWindow(QWidget *window, const kit::Dictionary &mapping,
                                                         const QStringList &values, const QString &valueDescription,
                                                         const QString &sheetDescription, Completion completion);

    const QStringList &values() const { return values_; }
    const QString &valueDescription() const { return valueDescription_; }
    const QString &sheetDescription() const { return sheetDescription_; }
    const kit::Dictionary &initialMapping() const { return mapping_; }

    // Adds an empty pair with the first name before the selected row (at the end without one) and
    // starts editing its text.
    void addMapping();
    void okPressed() override;

    // The window's table of pairs (set by the builder).
    QTableWidget *pairsTable = nullptr;

private:
    kit::Dictionary mapping_;
    QStringList values_;
    QString valueDescription_;
    QString sheetDescription_;
    Completion completion_;
};

class RVSymbolMappingSheetController : public RVSheetController
{
    KIT_OBJECT(RVSymbolMappingSheetController)

public:
    using Completion = std::function<void(const RVCSVInstrumentMatcher::Map &mapping)>;

    RVSymbolMappingSheetController(kit::ManagedObjectContext *context, const RVCSVInstrumentMatcher::Map &mapping,
                                   Completion completion);

    static RVSymbolMappingSheetController *runSheetWithWindow(QWidget *window, kit::ManagedObjectContext *context,
                                                              const RVCSVInstrumentMatcher::Map &mapping,
                                                              Completion completion);

    // The library instruments offered, by name.
    const std::vector<kit::Ref<kit::ManagedObject>> &instruments() const { return instruments_; }
    const RVCSVInstrumentMatcher::Map &initialMapping() const { return mapping_; }

    void okPressed() override;

    QTableWidget *pairsTable = nullptr;

private:
    std::vector<kit::Ref<kit::ManagedObject>> instruments_;
    RVCSVInstrumentMatcher::Map mapping_;
    Completion completion_;
};

// Registers the builders of both sheets ("RVMappingsSheet", "RVSymbolMappingSheet").
void registerCSVImportSheets();
