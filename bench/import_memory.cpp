// links: rv_import
// summary: --summary=1
//
// The peak memory of reading an import file, each read in a fresh process: a CSV file read and split
// as the import panel opens it (RVCSVReadTable, in chunks), the same file read as the panel read it
// before (csv-whole: RVCSVReadFileText, then RVCSVSplitText), and an OFX statement read into records
// (RVOFXDocument). Five files: a CSV of the import's own columns (the rows of bench_csv_import), read
// both ways, a CSV of short fields that are all different (the most memory per byte), an OFX
// statement (the transactions of bench_ofx_import) and an OFX file of the shortest leaves (the most
// elements per byte). The bound is 4 × the file's size + 100 MB of
// peak memory (max RSS, the process's start included); at the size caps it must hold.
//
// `bench_import_memory --rows=N[,N...]` writes the CSV of the import's columns and the OFX statement
// at N rows (transactions) and reads each in a fresh process: the CSV as the panel opens it
// (csv-import), with every row converted into the outcome the panel keeps (csv-convert) or into a
// record held (csv-records, as the panel kept them before), the OFX statement read into records
// (ofx) and as the OFX panel reads it beside its window (ofx-panel), each against a process that
// reads nothing.
//
// `bench_import_memory --summary[=MB] [--caps]` writes each file at MB megabytes (and, with --caps, at
// its size cap), reads each in a child process and prints the peaks against the bound. `bench_import_memory --read KIND PATH` reads
// one file and prints its peak (what the summary's children run). `bench_import_memory --write KIND PATH
// ROWS` writes one file of ROWS rows (csv-import or ofx) and keeps it, to open in the application.

#include "import/RVOFXDocument.h"
#include "import/RVOFXImportPanelController.h"
#include "import/RVOFXPrePass.h"
#include "import/csv/RVCSVImportFile.h"
#include "import/csv/RVCSVRowConverter.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The rows of bench_csv_import (8 columns, 50 instruments, buys, sells, dividends and deposits).
QByteArray importRow(qint64 n)
{
    const QByteArray date = QDate(1990, 1, 2).addDays(n / 50).toString(Qt::ISODate).toLatin1();
    const QByteArray symbol = "T" + QByteArray::number(n % 50);
    switch (n / 50 % 4) {
    case 0:
        return date + ",BUY," + symbol + ",100,25.63,7.95,-2570.95,bought\n";
    case 1:
        return date + ",SELL," + symbol + ",40,26.5,7.95,1052.05,\n";
    case 2:
        return date + ",INCOME," + symbol + ",,,,12.34,dividend\n";
    default:
        return date + ",DEPOSIT,,,,,250,\n";
    }
}

// Eight short fields, every one different from every other.
QByteArray distinctRow(qint64 n)
{
    QByteArray row;
    for (int k = 0; k < 8; ++k) {
        row += QByteArray::number(n * 8 + k, 36);
        row += k == 7 ? '\n' : ',';
    }
    return row;
}

// The transactions of bench_ofx_import: buys, sells, dividends, reinvestments and deposits.
QByteArray ofxTransaction(qint64 n)
{
    const QByteArray id = QByteArray::number(100000000 + (n % 50) * 7919);
    const QByteArray fitid = QByteArray::number(n);
    const QByteArray date =
        QDate(2000, 1, 3).addDays(n / 50).toString(QStringLiteral("yyyyMMdd")).toLatin1() + "120000.000[-5:EST]";
    const QByteArray tran = "<INVTRAN><FITID>" + fitid + "<DTTRADE>" + date + "<MEMO>Generated</INVTRAN>";
    const QByteArray secid = "<SECID><UNIQUEID>" + id + "<UNIQUEIDTYPE>CUSIP</SECID>";
    switch (n / 50 % 5) {
    case 0:
        return "<BUYSTOCK><INVBUY>" + tran + secid +
            "<UNITS>+100.0000<UNITPRICE>25.635<COMMISSION>7.95<FEES>0<TOTAL>-2571.45</INVBUY><BUYTYPE>BUY</BUYSTOCK>\n";
    case 1:
        return "<SELLSTOCK><INVSELL>" + tran + secid +
            "<UNITS>-40<UNITPRICE>26.5<COMMISSION>7.95<TOTAL>1052.05</INVSELL><SELLTYPE>SELL</SELLSTOCK>\n";
    case 2:
        return "<INCOME>" + tran + secid + "<INCOMETYPE>DIV<TOTAL>12.34<SUBACCTSEC>CASH<SUBACCTFUND>CASH</INCOME>\n";
    case 3:
        return "<REINVEST>" + tran + secid + "<INCOMETYPE>DIV<TOTAL>-12.34<UNITS>0.5<UNITPRICE>24.68</REINVEST>\n";
    default:
        return "<INVBANKTRAN><STMTTRN><TRNTYPE>CREDIT<DTPOSTED>" + date + "<TRNAMT>250.00<FITID>B" + fitid +
            "<MEMO>Deposit</STMTTRN><SUBACCTFUND>CASH</INVBANKTRAN>\n";
    }
}

// Leaves as short as OFX allows: the most elements per byte.
QByteArray ofxLeaf(qint64 n) { return "<MEMO>" + QByteArray::number(n % 10) + "\n"; }

// Writes a file of the kind of about `bytes` bytes (never more), or of `rows` rows when that is not
// negative.
bool writeFile(const QString &kind, const QString &path, qint64 bytes, qint64 rows = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray head, tail;
    QByteArray (*row)(qint64) = nullptr;
    if (kind == QLatin1String("csv-import") || kind == QLatin1String("csv-whole")) {
        head = "Date,Type,Symbol,Quantity,Price,Commission,Amount,Notes\n";
        row = importRow;
    } else if (kind == QLatin1String("csv-distinct")) {
        head = "a,b,c,d,e,f,g,h\n";
        row = distinctRow;
    } else if (kind == QLatin1String("ofx-leaves")) {
        head = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nENCODING:USASCII\nCHARSET:1252\n\n<OFX>";
        tail = "</OFX>\n";
        row = ofxLeaf;
    } else {
        head = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nENCODING:USASCII\nCHARSET:1252\n\n"
               "<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><TRNUID>1<INVSTMTRS><DTASOF>20240101<CURDEF>USD"
               "<INVACCTFROM><BROKERID>b<ACCTID>1</INVACCTFROM><INVTRANLIST><DTSTART>20000101<DTEND>20240101\n";
        tail = "</INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1><SECLISTMSGSRSV1><SECLIST>";
        for (int i = 0; i < 50; ++i)
            tail += "<STOCKINFO><SECINFO><SECID><UNIQUEID>" + QByteArray::number(100000000 + i * 7919) +
                "<UNIQUEIDTYPE>CUSIP</SECID><SECNAME>Company " + QByteArray::number(i) + "<TICKER>T" +
                QByteArray::number(i) + "</SECINFO></STOCKINFO>";
        tail += "</SECLIST></SECLISTMSGSRSV1></OFX>\n";
        row = ofxTransaction;
    }
    QByteArray chunk = head;
    qint64 written = 0;
    for (qint64 n = 0;; ++n) {
        const QByteArray next = row(n);
        if (rows >= 0 ? n >= rows : written + chunk.size() + next.size() + tail.size() > bytes)
            break;
        chunk += next;
        if (chunk.size() > 1 << 20) {
            written += file.write(chunk);
            chunk.clear();
        }
    }
    chunk += tail;
    return file.write(chunk) == chunk.size();
}

int readOne(const QString &kind, const QString &path)
{
    if (kind == QLatin1String("none")) {
        std::printf("rows 0 peak %.0f\n", peakMiB());
        return 0;
    }
    if (kind == QLatin1String("csv-convert") || kind == QLatin1String("csv-records")) {
        // The panel's rows and what it keeps of their conversion: the table read, the settings chosen,
        // every row converted into its outcome (csv-convert, what the panel keeps) or into its record
        // (csv-records, what the panel kept before).
        RVCSVTable table;
        RVError error;
        if (!RVCSVReadTable(path, &table, &error) || table.problem != RVCSVTableProblem::None) {
            std::printf("refused peak %.0f\n", peakMiB());
            return 0;
        }
        // The settings the panel comes to for these rows (as bench_csv_import gives them).
        RVCSVSettings settings;
        settings.dateFormat = QStringLiteral("yyyy-MM-dd");
        settings.numberFormatLocale = QStringLiteral("en_US");
        const int tags[] = {RVCSVField::Date,  RVCSVField::Type,       RVCSVField::Instrument, RVCSVField::Quantity,
                            RVCSVField::Price, RVCSVField::Commission, RVCSVField::Amount,     RVCSVField::Notes};
        for (int column = 0; column < 8; ++column)
            settings.assignFieldToColumn(tags[column], column);
        if (kind == QLatin1String("csv-records")) {
            const RVCSVRowConverter::Results results = RVCSVRowConverter(settings).convertRows(table.rows, nullptr);
            std::printf("rows %zu peak %.0f\n", results.records.size(), peakMiB());
            return 0;
        }
        const RVCSVRowConverter::Outcomes outcomes =
            RVCSVRowConverter(settings).convertRowsCompactly(table.rows, nullptr);
        std::printf("rows %zu peak %.0f\n", outcomes.rowsOfRecords.size(), peakMiB());
        return 0;
    }
    if (kind == QLatin1String("ofx-panel")) {
        // What the OFX panel reads beside its window: the records completed, linked and in their order.
        const RVOFXImportPanelController::Statement statement = RVOFXImportPanelController::readStatement(path);
        if (!statement.read)
            std::printf("refused peak %.0f\n", peakMiB());
        else
            std::printf("rows %zu peak %.0f\n", statement.records.size(), peakMiB());
        return 0;
    }
    if (kind.startsWith(QLatin1String("csv")) && kind != QLatin1String("csv-whole")) {
        RVCSVTable table;
        RVError error;
        if (!RVCSVReadTable(path, &table, &error) || table.problem != RVCSVTableProblem::None)
            std::printf("refused peak %.0f\n", peakMiB());
        else
            std::printf("rows %zu peak %.0f\n", table.rows.size(), peakMiB());
        return 0;
    }
    if (kind == QLatin1String("csv-whole")) {
        QString text;
        RVError error;
        if (!RVCSVReadFileText(path, &text, &error)) {
            std::printf("refused peak %.0f\n", peakMiB());
            return 0;
        }
        const RVCSVTable table = RVCSVSplitText(text);
        text = QString();
        if (table.problem != RVCSVTableProblem::None)
            std::printf("refused peak %.0f\n", peakMiB());
        else
            std::printf("rows %zu peak %.0f\n", table.rows.size(), peakMiB());
        return 0;
    }
    RVOFXDocument document;
    RVError error;
    if (!document.initWithContentsOfFile(path, &error)) {
        std::printf("refused peak %.0f\n", peakMiB());
        return 0;
    }
    std::printf("rows %zu peak %.0f\n", document.transactions().size(), peakMiB());
    return 0;
}

// Each kind read at each number of rows, in a fresh process, with the peak of a process that reads
// nothing: the peaks above it are what the reading takes.
int rowsSummary(const QString &program, const std::vector<qint64> &counts)
{
    QTemporaryDir dir;
    const auto readChild = [&program](const char *kind, const QString &path) {
        QProcess child;
        child.start(program, {QStringLiteral("--read"), QString::fromLatin1(kind), path});
        child.waitForFinished(-1);
        return child.readAllStandardOutput().trimmed();
    };
    const QList<QByteArray> base = readChild("none", dir.filePath(QStringLiteral("none"))).split(' ');
    const double baseline = base.size() == 4 ? base.back().toDouble() : 0;
    std::printf("process alone: %.0f MiB\n", baseline);
    std::printf("%-13s %10s %10s %10s %12s %14s\n", "file", "rows", "MiB", "records", "peak MiB", "above process");
    for (const char *kind : {"csv-import", "csv-convert", "csv-records", "ofx", "ofx-panel"}) {
        for (const qint64 rows : counts) {
            const QString path = dir.filePath(QString::fromLatin1(kind));
            const char *writer = QByteArray(kind).startsWith("csv") ? "csv-import" : "ofx";
            if (!writeFile(QString::fromLatin1(writer), path, std::numeric_limits<qint64>::max(), rows))
                qFatal("could not write %s", kind);
            const double size = static_cast<double>(QFileInfo(path).size()) / kMiB;
            const QList<QByteArray> words = readChild(kind, path).split(' ');
            QFile::remove(path);
            const double peak = words.isEmpty() ? 0 : words.back().toDouble();
            std::printf("%-13s %10lld %10.1f %10s %12.0f %14.0f\n", kind, static_cast<long long>(rows), size,
                        words.size() == 4 ? words[1].constData() : "refused", peak, peak - baseline);
            std::fflush(stdout);
        }
    }
    return 0;
}

int summary(const QString &program, int megabytes, bool caps)
{
    QTemporaryDir dir;
    struct Kind
    {
        const char *name;
        qint64 cap;
    };
    const Kind kinds[] = {{"csv-import", RVCSVMaximumFileSize},
                          {"csv-whole", RVCSVMaximumFileSize},
                          {"csv-distinct", RVCSVMaximumFileSize},
                          {"ofx", RVOFXPrePass::kMaximumFileSize},
                          {"ofx-leaves", RVOFXPrePass::kMaximumFileSize}};
    std::printf("%-13s %10s %10s %12s %12s\n", "file", "MiB", "rows", "peak MiB", "bound MiB");
    bool within = true;
    for (const Kind &kind : kinds) {
        std::vector<qint64> sizes{qint64(megabytes) * kMiB};
        if (caps)
            sizes.push_back(kind.cap);
        for (const qint64 bytes : sizes) {
            const QString path = dir.filePath(QString::fromLatin1(kind.name));
            if (!writeFile(QString::fromLatin1(kind.name), path, bytes))
                qFatal("could not write %s", kind.name);
            const double size = static_cast<double>(QFileInfo(path).size()) / kMiB;
            QProcess child;
            child.start(program, {QStringLiteral("--read"), QString::fromLatin1(kind.name), path});
            child.waitForFinished(-1);
            const QByteArray answer = child.readAllStandardOutput().trimmed();
            QFile::remove(path);
            // "rows <count> peak <MiB>" or "refused peak <MiB>".
            const QList<QByteArray> words = answer.split(' ');
            const double bound = 4 * size + 100;
            const bool read = words.size() == 4 && words[0] == "rows" && words[2] == "peak";
            const bool refused = words.size() == 3 && words[0] == "refused" && words[1] == "peak";
            if (read || refused) {
                const double peak = words.back().toDouble();
                within = within && peak <= bound;
                std::printf("%-13s %10.1f %10s %12.0f %12.0f%s\n", kind.name, size,
                            words[0] == "rows" ? words[1].constData() : "refused", peak, bound,
                            peak <= bound ? "" : "  over");
            } else {
                within = false;
                std::printf("%-13s %10.1f  %s\n", kind.name, size, answer.constData());
            }
        }
    }
    return within ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0)
        return readOne(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0)
        return writeFile(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         std::numeric_limits<qint64>::max(), std::atoll(argv[4]))
            ? 0
            : 1;
    int megabytes = 1;
    bool caps = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0) {
            std::vector<qint64> counts;
            for (const QByteArray &count : QByteArray(argv[i] + 7).split(','))
                counts.push_back(count.toLongLong());
            return rowsSummary(QCoreApplication::applicationFilePath(), counts);
        }
        if (std::strncmp(argv[i], "--summary", 9) == 0 && argv[i][9] == '=')
            megabytes = std::max(1, std::atoi(argv[i] + 10));
        caps = caps || std::strcmp(argv[i], "--caps") == 0;
    }
    return summary(QCoreApplication::applicationFilePath(), megabytes, caps);
}
