#include "RVTransactionsCSVExport.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/RVCSVWriter.h"
#include "gui/RVFormatterController.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/DateFormatter.h"
#include "kit/Format.h"
#include "kit/KeyValueCoding.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/Alert.h"

#include <QFileDialog>
#include <QSaveFile>

#include <algorithm>

namespace {

std::shared_ptr<kit::NumberFormatter> numberFormatter(int minimumFractionDigits, int maximumFractionDigits)
{
    auto formatter = std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
    formatter->setLocaleIdentifier(QStringLiteral("en_US"));
    formatter->setUsesGroupingSeparator(false);
    formatter->setMinimumIntegerDigits(1);
    formatter->setMinimumFractionDigits(minimumFractionDigits);
    formatter->setMaximumFractionDigits(maximumFractionDigits);
    formatter->setGeneratesDecimalNumbers(true);
    formatter->setRoundingMode(RVShownNumberRounding);
    return formatter;
}

// The line of a cost-basis adjustment that moves no cash carries the change of cost basis in its
// amount column, signed as an expense's and a return of capital's amounts are (negative raises the
// cost basis): its stored amount is always 0.
kit::Value exportedObject(RVTransaction *transaction)
{
    auto *adjusting = dynamic_cast<RVCostBasisAdjustingTransaction *>(transaction);
    const std::optional<kit::Decimal> amount = adjusting ? adjusting->amount() : std::nullopt;
    if (!adjusting || (amount && !amount->isNaN() && !amount->isZero()))
        return kit::Value(kit::Ref<kit::Object>(transaction));
    kit::Dictionary line;
    for (const QString &key : RVTransactionsCSVExportKeys()) {
        kit::Value value;
        try {
            value = kit::valueForKeyPath(kit::Value(kit::Ref<kit::Object>(transaction)), QStringView(key));
        } catch (const std::exception &) {
            // A key the transaction cannot answer is no value, as for every other line.
        }
        if (!value.isNull() && !kit::isMarker(value))
            line.insert(key, value);
    }
    if (const std::optional<kit::Decimal> adjustment = adjusting->adjustment())
        line.insert(QStringLiteral("amount"), kit::Value(*adjustment));
    return kit::Value(std::move(line));
}

RVExportSavePanelRunner &savePanelRunner()
{
    static RVExportSavePanelRunner runner;
    return runner;
}

RVCSVExportDeviceWrapper &exportDeviceWrapper()
{
    static RVCSVExportDeviceWrapper wrapper;
    return wrapper;
}

QString runSavePanel(QWidget *window, const QString &title, const QString &proposedName)
{
    if (savePanelRunner())
        return savePanelRunner()(window, title, proposedName);
    QFileDialog panel(window, title);
    panel.setObjectName(QStringLiteral("exportTransactionsSavePanel"));
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setLabelText(QFileDialog::Accept, kit::localized("Export"));
    panel.setLabelText(QFileDialog::FileName, kit::localized("Export to:"));
    panel.setDefaultSuffix(QStringLiteral("csv"));
    panel.setNameFilters({kit::localized("CSV files (*.csv)"), kit::localized("All files (*)")});
    panel.setWindowModality(Qt::ApplicationModal);
    if (!proposedName.isEmpty())
        panel.selectFile(proposedName);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return QString();
    return panel.selectedFiles().constFirst();
}

} // namespace

const QStringList &RVTransactionsCSVExportKeys()
{
    static const QStringList keys = {
        QStringLiteral("date"),
        QStringLiteral("typeCode"),
        QStringLiteral("symbol"),
        QStringLiteral("name"),
        QStringLiteral("isin"),
        QStringLiteral("quantity"),
        QStringLiteral("pricePerShare"),
        QStringLiteral("tradeCurrency"),
        QStringLiteral("exchangeRate"),
        QStringLiteral("commission"),
        QStringLiteral("amount"),
        QStringLiteral("id"),
        QStringLiteral("accountingMethodCode"),
        QStringLiteral("lotSpecificationCode"),
        QStringLiteral("incomeCategoryName"),
        QStringLiteral("notes"),
    };
    return keys;
}

RVCSVWriter RVTransactionsCSVWriter()
{
    RVCSVWriter writer(RVTransactionsCSVExportKeys(), QLatin1Char(','));
    const auto money = numberFormatter(2, 8);
    const auto exchangeRate = numberFormatter(4, 6);
    const auto quantity = numberFormatter(0, 8);
    auto date = std::make_shared<kit::DateFormatter>();
    date->setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    writer.setFormatter(money, QStringLiteral("pricePerShare"));
    writer.setFormatter(money, QStringLiteral("amount"));
    writer.setFormatter(money, QStringLiteral("commission"));
    writer.setFormatter(exchangeRate, QStringLiteral("exchangeRate"));
    writer.setFormatter(quantity, QStringLiteral("quantity"));
    writer.setFormatter(quantity, QStringLiteral("id"));
    writer.setFormatter(date, QStringLiteral("date"));
    writer.setWritesHeader(true);
    writer.setNullPlaceholder(QString());
    return writer;
}

bool RVWriteTransactionsToCSVFile(const RVAbstractPortfolio *portfolio, const QString &path, RVError *error,
                                  const RVCSVExportDeviceWrapper &wrapDevice)
{
    KIT_ASSERT_MAIN_THREAD();
    std::vector<RVTransaction *> transactions = portfolio ? portfolio->transactions() : std::vector<RVTransaction *>();
    // Oldest first; one date keeps the order the transactions were made in.
    std::stable_sort(transactions.begin(), transactions.end(), RVTransaction::chronologicallyBefore);
    kit::Array objects;
    objects.reserve(transactions.size());
    for (RVTransaction *transaction : transactions)
        objects.push_back(exportedObject(transaction));

    const RVCSVWriter writer = RVTransactionsCSVWriter();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__,
                           kit::Value(kit::format(kit::localized("The file \"%@\" could not be created: %@"), path,
                                                  file.errorString())),
                           RVLocalizedDescriptionKey);
        return false;
    }
    std::unique_ptr<QIODevice> wrapper = wrapDevice ? wrapDevice(file) : nullptr;
    QIODevice &device = wrapper ? *wrapper : static_cast<QIODevice &>(file);
    RVError writeError;
    if (!writer.writeArray(objects, device, &writeError)) {
        file.cancelWriting();
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__,
                           kit::Value(kit::format(kit::localized("The file \"%@\" could not be written: %@"), path,
                                                  writeError.localizedDescription())),
                           RVLocalizedDescriptionKey);
        return false;
    }
    wrapper.reset();
    if (!file.commit()) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__,
                           kit::Value(kit::format(kit::localized("The file \"%@\" could not be written: %@"), path,
                                                  file.errorString())),
                           RVLocalizedDescriptionKey);
        return false;
    }
    return true;
}

void RVSetExportSavePanelRunner(RVExportSavePanelRunner runner) { savePanelRunner() = std::move(runner); }

QString RVRunExportSavePanel(QWidget *window, const QString &title, const QString &proposedName)
{
    KIT_ASSERT_MAIN_THREAD();
    return runSavePanel(window, title, proposedName);
}

QString RVExportFileNameForName(const QString &name)
{
    QString plain = name.trimmed();
    plain.replace(QLatin1Char('/'), QLatin1Char('-'));
    plain.replace(QLatin1Char('\\'), QLatin1Char('-'));
    plain.remove(QChar(u'\0'));
    while (plain.startsWith(QLatin1Char('.')))
        plain.remove(0, 1);
    plain = plain.trimmed();
    return plain.isEmpty() ? QString() : plain + QStringLiteral(".csv");
}

void RVSetExportDeviceWrapper(RVCSVExportDeviceWrapper wrapper) { exportDeviceWrapper() = std::move(wrapper); }

void RVExportTransactionsToCSV(QWidget *window, RVAbstractPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!portfolio)
        return;
    const QString title = kit::format(kit::localized("Export the transactions of '%@'"), portfolio->name());
    const QString path = runSavePanel(window, title, RVExportFileNameForName(portfolio->name()));
    if (path.isEmpty())
        return;
    RVError error;
    if (RVWriteTransactionsToCSVFile(portfolio, path, &error, exportDeviceWrapper()))
        return;
    kit::Alert *alert =
        kit::Alert::alertWithMessageText(kit::localized("The transactions could not be exported."), QString(),
                                         QString(), QString(), error.localizedDescription(), window);
    alert->setObjectName(QStringLiteral("exportTransactionsErrorAlert"));
    if (window) {
        alert->beginSheetModalForWindow(window, [](int) {});
    } else {
        alert->runModal();
        delete alert;
    }
}
