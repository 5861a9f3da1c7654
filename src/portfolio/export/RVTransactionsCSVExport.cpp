/*
 * Writes a portfolio's transactions to a CSV file and runs the dialogs around that.
 * RVExportTransactionsToCSV asks for a path, hands it to RVWriteTransactionsToCSVFile and shows an
 * alert if that fails. The write sorts the transactions, builds a configured writer from the key
 * list and sends the text through an atomic file replacement. Two process-wide hooks, one for the
 * save panel and one for the output device, change what the export action uses; they must be set
 * before it runs.
 */
#include "RVTransactionsCSVExport.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/RVCSVWriter.h"
#include "gui/RVFormatterController.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/DateFormatter.h"
#include "kit/FileWriting.h"
#include "kit/Format.h"
#include "kit/KeyValueCoding.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/Alert.h"

#include <QFileDialog>

#include <algorithm>

namespace {

// The fixed locale and the missing grouping separator keep a number free of commas, which separate
// the columns: 1234567.5 with 2 to 8 fraction digits becomes 1234567.50. At least one integer
// digit is written, so a half reads 0.5 and not .5.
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

// The function-local static is created on first use and handed out by reference, so the setter
// assigns through it. An empty function stands for the real dialog.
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

// Returns the chosen path, or an empty text when the user cancels. A runner that has been set
// replaces the dialog completely, including the suffix and the name filters.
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
    // The suffix is added when the user types a name without one.
    panel.setDefaultSuffix(QStringLiteral("csv"));
    panel.setNameFilters({kit::localized("CSV files (*.csv)"), kit::localized("All files (*)")});
    panel.setWindowModality(Qt::ApplicationModal);
    if (!proposedName.isEmpty())
        panel.selectFile(proposedName);
    // The second test also protects constFirst, which must not be called on an empty list.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return QString();
    return panel.selectedFiles().constFirst();
}

} // namespace

// The order here is the column order of the file. RVTransactionsCSVWriter repeats some of these
// names when it attaches formatters, so a renamed key has to be changed in both places.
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
    // Each formatter's digits are a minimum and a maximum: an amount of 10 reads 10.00, an
    // exchange rate of 1 reads 1.0000 and a quantity of 10 reads 10. One formatter object serves
    // several columns.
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
    // The id shares the quantity formatter because its minimum of zero fraction digits writes a
    // whole number without a decimal point.
    writer.setFormatter(quantity, QStringLiteral("id"));
    writer.setFormatter(date, QStringLiteral("date"));
    writer.setWritesHeader(true);
    writer.setNullPlaceholder(QString());
    return writer;
}

// Returns true once the file is in place; otherwise it returns false and reports the reason
// through error. A null portfolio counts as one without transactions, so a file is still written.
bool RVWriteTransactionsToCSVFile(const RVAbstractPortfolio *portfolio, const QString &path, RVError *error,
                                  const RVCSVExportDeviceWrapper &wrapDevice)
{
    KIT_ASSERT_MAIN_THREAD();
    // The sort works on this local vector, so the portfolio's own order is not touched.
    std::vector<RVTransaction *> transactions = portfolio ? portfolio->transactions() : std::vector<RVTransaction *>();
    // Oldest first; one date keeps the order the transactions were made in.
    std::stable_sort(transactions.begin(), transactions.end(), RVTransaction::chronologicallyBefore);
    kit::Array objects;
    objects.reserve(transactions.size());
    for (RVTransaction *transaction : transactions)
        objects.push_back(kit::Value(kit::Ref<kit::Object>(transaction)));

    const RVCSVWriter writer = RVTransactionsCSVWriter();
    // The file is replaced only once the whole text is on the disk; a failure leaves an earlier export
    // as it was.
    QString reason;
    const bool ok = kit::writeFileAtomically(
        path,
        [&](QIODevice &file, QString *why) {
            // Without a wrapper function, or when it returns null, the writer uses the file
            // directly. The wrapper is destroyed when the lambda returns, so it does not outlive
            // the file it refers to.
            std::unique_ptr<QIODevice> wrapper = wrapDevice ? wrapDevice(file) : nullptr;
            QIODevice &device = wrapper ? *wrapper : file;
            // The writer's error passes through two steps: its description goes into why, which
            // arrives outside as reason, and there it becomes the second part of the message after
            // the path.
            RVError failure;
            if (writer.writeArray(objects, device, &failure))
                return true;
            *why = failure.localizedDescription();
            return false;
        },
        &reason);
    if (!ok) {
        RVErrorDetailedSet(
            error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__,
            kit::Value(kit::format(kit::localized("The file \"%@\" could not be written: %@"), path, reason)),
            RVLocalizedDescriptionKey);
        return false;
    }
    return true;
}

// Setting an empty function brings the real dialog back.
void RVSetExportSavePanelRunner(RVExportSavePanelRunner runner) { savePanelRunner() = std::move(runner); }

QString RVRunExportSavePanel(QWidget *window, const QString &title, const QString &proposedName)
{
    KIT_ASSERT_MAIN_THREAD();
    return runSavePanel(window, title, proposedName);
}

// Makes a portfolio name usable as a file name: " .Tech/Growth " is trimmed, its slash becomes a
// hyphen, the leading dot goes, and the result is "Tech-Growth.csv". A name with nothing left,
// such as "...", gives an empty text, and the panel then proposes no name.
QString RVExportFileNameForName(const QString &name)
{
    QString plain = name.trimmed();
    plain.replace(QLatin1Char('/'), QLatin1Char('-'));
    plain.replace(QLatin1Char('\\'), QLatin1Char('-'));
    plain.remove(QChar(u'\0'));
    while (plain.startsWith(QLatin1Char('.')))
        plain.remove(0, 1);
    // Removing a dot can expose a space, as in ". Growth", so the name is trimmed a second time.
    plain = plain.trimmed();
    return plain.isEmpty() ? QString() : plain + QStringLiteral(".csv");
}

void RVSetExportDeviceWrapper(RVCSVExportDeviceWrapper wrapper) { exportDeviceWrapper() = std::move(wrapper); }

// Success is silent: the function shows something after the panel only when the write failed.
void RVExportTransactionsToCSV(QWidget *window, RVAbstractPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!portfolio)
        return;
    const QString title = kit::format(kit::localized("Export the transactions of '%@'"), portfolio->name());
    const QString path = runSavePanel(window, title, RVExportFileNameForName(portfolio->name()));
    // An empty path means Cancel, so it ends the export without an alert.
    if (path.isEmpty())
        return;
    RVError error;
    if (RVWriteTransactionsToCSVFile(portfolio, path, &error, exportDeviceWrapper()))
        return;
    kit::Alert *alert =
        kit::Alert::alertWithMessageText(kit::localized("The transactions could not be exported."), QString(),
                                         QString(), QString(), error.localizedDescription(), window);
    alert->setObjectName(QStringLiteral("exportTransactionsErrorAlert"));
    // With a window the alert is attached to it as a sheet, and the empty callback is there
    // because no answer is needed. Without one it runs modally and is deleted as soon as it
    // closes.
    if (window) {
        alert->beginSheetModalForWindow(window, [](int) {});
    } else {
        alert->runModal();
        delete alert;
    }
}
