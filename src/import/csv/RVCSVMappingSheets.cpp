/*
 * Builds the windows of the two mapping sheets and, on OK, turns their tables back into mappings
 * for the caller's callback. A builder fills the table from the controller's initial mapping and
 * leaves it in pairsTable, which is where addMapping and okPressed find the rows. What a row means
 * is the position chosen in its pop-up, so the order of the names must stay the same between
 * building and reading. registerCSVImportSheets ties each builder to its window name.
 */
#include "RVCSVMappingSheets.h"

#include "model/ManagedObjectContextExtensions.h"

#include "kit/Bundle.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The bottom row of a sheet: optional extra buttons on the left, Cancel and OK on the right.
QHBoxLayout *addButtonRow(QDialog &window, QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout();
    // The stretch is item 0, so what a caller inserts at index 0 lands at the left edge while
    // Cancel and OK stay on the right.
    row->addStretch(1);
    auto *cancel = new QPushButton(kit::localized("Cancel"), &window);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *ok = new QPushButton(kit::localized("OK"), &window);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);
    layout->addLayout(row);
    return row;
}

// A number outside the list selects the first name: with five names, 7 or -1 shows entry 0.
QComboBox *namesPopUp(const QStringList &names, int selected, QWidget *parent)
{
    auto *popUp = new QComboBox(parent);
    popUp->addItems(names);
    popUp->setCurrentIndex(selected >= 0 && selected < names.size() ? selected : 0);
    return popUp;
}

void buildMappingsSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVMappingsSheetController &>(owner);
    window.setWindowTitle(sheet.valueDescription());
    window.resize(460, 320);
    auto *layout = new QVBoxLayout(&window);
    auto *description = new QLabel(sheet.sheetDescription(), &window);
    description->setObjectName(QStringLiteral("sheetDescription"));
    description->setWordWrap(true);
    // Plain text shows the description as it is; by default a QLabel would render text that looks
    // like HTML.
    description->setTextFormat(Qt::PlainText);
    layout->addWidget(description);

    auto *table = new QTableWidget(0, 2, &window);
    table->setObjectName(QStringLiteral("mappedArrayTableView"));
    table->setHorizontalHeaderLabels({kit::localized("Value"), sheet.valueDescription()});
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAccessibleName(sheet.valueDescription());
    for (const auto &[text, number] : sheet.initialMapping()) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(text.toString()));
        // The stored number is used directly as the position in values(), so name n has to stand
        // for number n; okPressed stores the position back the same way.
        table->setCellWidget(row, 1, namesPopUp(sheet.values(), number.toInt(), table));
    }
    layout->addWidget(table, 1);
    sheet.pairsTable = table;

    QHBoxLayout *buttons = addButtonRow(window, layout);
    auto *add = new QPushButton(QStringLiteral("+"), &window);
    add->setObjectName(QStringLiteral("addButton"));
    add->setAccessibleName(kit::localized("Add"));
    auto *remove = new QPushButton(QStringLiteral("\u2212"), &window);
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setAccessibleName(kit::localized("Remove"));
    // Both go in at index 0, so the later one comes first: plus, then minus, then the stretch.
    buttons->insertWidget(0, remove);
    buttons->insertWidget(0, add);
    // The weak reference keeps the button's connection from prolonging the controller's life; a
    // click after the controller is gone does nothing.
    kit::WeakRef<RVMappingsSheetController> weak(&sheet);
    QObject::connect(add, &QPushButton::clicked, &window, [weak] {
        if (const kit::Ref<RVMappingsSheetController> controller = weak.lock())
            controller->addMapping();
    });
    // The table is the connection's context, so the captured pointer is not used after the table
    // is destroyed. Without a current row currentRow() is -1 and nothing is removed.
    QObject::connect(remove, &QPushButton::clicked, table, [table] {
        if (table->currentRow() >= 0)
            table->removeRow(table->currentRow());
    });
}

void buildSymbolMappingSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVSymbolMappingSheetController &>(owner);
    window.setWindowTitle(kit::localized("Instruments"));
    window.resize(520, 360);
    auto *layout = new QVBoxLayout(&window);
    auto *description = new QLabel(
        kit::localized(
            "Below you can choose the instrument of your library that each instrument of the file stands for."),
        &window);
    description->setWordWrap(true);
    layout->addWidget(description);

    // Entry 0 is no instrument and entry i + 1 is instruments()[i]. okPressed undoes the shift, so
    // each instrument needs its entry, in order and without skipping.
    QStringList names{kit::localized("No Instrument")};
    for (const kit::Ref<kit::ManagedObject> &instrument : sheet.instruments()) {
        const QString name = instrument->valueForKey(u"name").toString();
        const QString symbol = instrument->valueForKey(u"symbol").toString();
        // arg() with both strings replaces the two places in one pass, so a name that itself
        // contains %2 stays intact.
        names << (symbol.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, symbol));
    }
    auto *table = new QTableWidget(0, 2, &window);
    table->setObjectName(QStringLiteral("symbolAndInstrumentPairs"));
    table->setHorizontalHeaderLabels({kit::localized("Instrument in the File"), kit::localized("Instrument")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setAccessibleName(kit::localized("Instruments"));
    for (const auto &[text, match] : sheet.initialMapping()) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto *item = new QTableWidgetItem(text);
        // The text is the key of the match, so it is read-only: OK writes the answer under the key
        // it was read from.
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, 0, item);
        int selected = 0;
        // Instruments are compared by identity. A match to none, or to an instrument that is not
        // in the list, leaves entry 0 selected.
        for (std::size_t i = 0; i < sheet.instruments().size(); ++i) {
            if (sheet.instruments()[i].get() == match.instrument.get())
                selected = static_cast<int>(i) + 1;
        }
        table->setCellWidget(row, 1, namesPopUp(names, selected, table));
    }
    layout->addWidget(table, 1);
    sheet.pairsTable = table;
    addButtonRow(window, layout);
}

} // namespace

KIT_CLASS(RVMappingsSheetController, RVSheetController) { }
KIT_CLASS(RVSymbolMappingSheetController, RVSheetController) { }

RVMappingsSheetController::RVMappingsSheetController(const kit::Dictionary &mapping, const QStringList &values,
                                                     const QString &valueDescription, const QString &sheetDescription,
                                                     Completion completion)
    : mapping_(mapping), values_(values), valueDescription_(valueDescription), sheetDescription_(sheetDescription),
      completion_(std::move(completion))
{ }

RVMappingsSheetController *RVMappingsSheetController::runSheetWithWindow(
    QWidget *window, const kit::Dictionary &mapping, const QStringList &values, const QString &valueDescription,
    const QString &sheetDescription, Completion completion)
{
    auto *sheet =
        new RVMappingsSheetController(mapping, values, valueDescription, sheetDescription, std::move(completion));
    // The static function of the same name hides the inherited one, hence the qualified call.
    sheet->RVSheetController::runSheetWithWindow(window);
    return sheet;
}

void RVMappingsSheetController::addMapping()
{
    if (!pairsTable)
        return;
    const int selected = pairsTable->currentRow();
    // With row 2 selected the new pair becomes row 2 and the old one moves to 3; without a current
    // row the pair goes to the end.
    const int row = selected >= 0 ? selected : pairsTable->rowCount();
    pairsTable->insertRow(row);
    pairsTable->setItem(row, 0, new QTableWidgetItem(QString()));
    pairsTable->setCellWidget(row, 1, namesPopUp(values_, 0, pairsTable));
    pairsTable->setCurrentCell(row, 0);
    pairsTable->editItem(pairsTable->item(row, 0));
}

void RVMappingsSheetController::okPressed()
{
    // Nothing is delivered unless this succeeds; the table is read only afterwards.
    if (!commitAndEnd())
        return;
    kit::Dictionary mapping;
    if (pairsTable) {
        for (int row = 0; row < pairsTable->rowCount(); ++row) {
            const QTableWidgetItem *item = pairsTable->item(row, 0);
            // The converter looks texts up trimmed and in upper case, so they are stored that way;
            // rows left empty are skipped.
            const QString text = item ? item->text().trimmed().toUpper() : QString();
            const auto *popUp = qobject_cast<QComboBox *>(pairsTable->cellWidget(row, 1));
            if (text.isEmpty() || !popUp)
                continue;
            // Removing first lets the later row win: "buy" with 0 and below it "BUY " with 3 leave
            // BUY with 3.
            mapping.remove(kit::Value(text));
            mapping.insert(kit::Value(text), kit::Value(popUp->currentIndex()));
        }
    }
    if (completion_)
        completion_(mapping);
}

RVSymbolMappingSheetController::RVSymbolMappingSheetController(kit::ManagedObjectContext *context,
                                                               const RVCSVInstrumentMatcher::Map &mapping,
                                                               Completion completion)
    : mapping_(mapping), completion_(std::move(completion))
{
    // Without a context, or when the fetch fails, the list stays empty and the pop-ups offer No
    // Instrument alone.
    if (context) {
        RVError error;
        if (std::optional<RVManagedObjectList> instruments = fetchEntityWithName(
                context, QStringLiteral("Instrument"), kit::Predicate(), QStringLiteral("name"), true, &error))
            instruments_ = std::move(*instruments);
    }
}

RVSymbolMappingSheetController *RVSymbolMappingSheetController::runSheetWithWindow(
    QWidget *window, kit::ManagedObjectContext *context, const RVCSVInstrumentMatcher::Map &mapping,
    Completion completion)
{
    auto *sheet = new RVSymbolMappingSheetController(context, mapping, std::move(completion));
    sheet->RVSheetController::runSheetWithWindow(window);
    return sheet;
}

void RVSymbolMappingSheetController::okPressed()
{
    if (!commitAndEnd())
        return;
    RVCSVInstrumentMatcher::Map mapping;
    if (pairsTable) {
        for (int row = 0; row < pairsTable->rowCount(); ++row) {
            const QTableWidgetItem *item = pairsTable->item(row, 0);
            const auto *popUp = qobject_cast<QComboBox *>(pairsTable->cellWidget(row, 1));
            if (!item || !popUp)
                continue;
            // Entry 0 gives -1 and so a null instrument; entry 3 gives instruments_[2].
            const int index = popUp->currentIndex() - 1;
            // A new match has guessed set to false, which is how OK confirms rows that were only
            // guesses.
            RVCSVInstrumentMatcher::Match match;
            if (index >= 0 && index < static_cast<int>(instruments_.size()))
                match.instrument = instruments_[static_cast<std::size_t>(index)];
            mapping[RVCSVInstrumentMatcher::keyForText(item->text())] = match;
        }
    }
    if (completion_)
        completion_(mapping);
}

void registerCSVImportSheets()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVMappingsSheet"), buildMappingsSheet);
    RVSheetController::registerWindowBuilder(QStringLiteral("RVSymbolMappingSheet"), buildSymbolMappingSheet);
}
