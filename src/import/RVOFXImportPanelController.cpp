#include "RVOFXImportPanelController.h"

#include "RVImportInterface.h"
#include "RVImportRecord.h"
#include "RVOFXDocument.h"
#include "RVTransactionImporter.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"

#include "foundation/RVAssert.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/UndoManager.h"
#include "kit/ui/Alert.h"
#include "kit/ui/Binding.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

using namespace RVImportRecord;

namespace {

QHash<QString, RVOFXImportPanelController::WindowBuilder> &windowBuilders()
{
    static QHash<QString, RVOFXImportPanelController::WindowBuilder> builders;
    return builders;
}

const QString kNibName = QStringLiteral("RVOFXImportPanel");

// Ends the window's connections to its controller; the window's other connections stay (the
// accessibility cache forgets a window's interface through its destroyed signal: a window cut off
// from it would leave a stale interface for whatever is made at its address next).
void disconnectFromController(QWidget *widget)
{
    if (auto *window = qobject_cast<QDialog *>(widget)) {
        QObject::disconnect(window, &QDialog::finished, nullptr, nullptr);
        QObject::disconnect(window, &QDialog::accepted, nullptr, nullptr);
    }
}

void showAlert(QWidget *window, const QString &message, const QString &informative)
{
    auto *alert = kit::Alert::alertWithMessageText(message, kit::localized(QStringLiteral("OK")), QString(), QString(),
                                                   informative, window);
    alert->setObjectName(QStringLiteral("OFXImportAlert"));
    alert->beginSheetModalForWindow(window, {});
}

std::optional<kit::Decimal> decimalOf(const kit::Dictionary &record, QLatin1String key)
{
    const kit::Value &v = record.value(key);
    if (!v.isNumber())
        return std::nullopt;
    return v.toDecimal();
}

} // namespace

KIT_CLASS(RVOFXImportPanelController, RVWindowController)
{
    cls.property("newPortfolioName", &RVOFXImportPanelController::newPortfolioName,
                 &RVOFXImportPanelController::setNewPortfolioName)
        .property("selectedPortfolioIndex", &RVOFXImportPanelController::selectedPortfolioIndex,
                  &RVOFXImportPanelController::setSelectedPortfolioIndex)
        .property("canImport", &RVOFXImportPanelController::canImport)
        .property("newPortfolioNameEnabled", &RVOFXImportPanelController::newPortfolioNameEnabled)
        .dependentKey("canImport", {"selectedPortfolioIndex", "newPortfolioName"})
        .dependentKey("newPortfolioNameEnabled", {"selectedPortfolioIndex"})
        .manualChangeNotification({"newPortfolioName", "selectedPortfolioIndex"});
}

void RVOFXImportPanelController::registerWindowBuilder(const QString &nibName, WindowBuilder builder)
{
    windowBuilders().insert(nibName, std::move(builder));
}

RVOFXImportPanelController::~RVOFXImportPanelController()
{
    if (QWidget *w = window()) {
        disconnectFromController(w);
        w->hide();
        w->deleteLater();
    }
}

RVOFXImportPanelController *RVOFXImportPanelController::runImportPanelWithDocument(QWidget *window,
                                                                                   RVDocument *document,
                                                                                   RVPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    QFileDialog dialog(window, kit::localized(QStringLiteral("Import OFX File")));
    dialog.setObjectName(QStringLiteral("ImportOFXOpenPanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(kit::localized(QStringLiteral("OFX Files")) + QStringLiteral(" (*.ofx *.qfx *.OFX *.QFX)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return nullptr;
    return runImportPanelWithPath(dialog.selectedFiles().constFirst(), window, document, portfolio);
}

RVOFXImportPanelController *RVOFXImportPanelController::runImportPanelWithPath(const QString &path, QWidget *window,
                                                                               RVDocument *document,
                                                                               RVPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    RV_ASSERT(document);
    kit::Ref<RVOFXImportPanelController> controller = kit::make<RVOFXImportPanelController>();
    if (!controller->initWithPath(path, window, document, portfolio))
        return nullptr;
    controller->self_ = controller;
    QDialog *panel = controller->panel();
    panel->show();
    panel->raise();
    panel->activateWindow();
    return controller.get();
}

bool RVOFXImportPanelController::initWithPath(const QString &path, QWidget *window, RVDocument *document,
                                              RVPortfolio *portfolio)
{
    static const char *const function = "-[RVOFXImportPanelController initWithPath:document:portfolio:]";
    RVOFXDocument statement;
    RVError error;
    if (!statement.initWithContentsOfFile(path, &error)) {
        showAlert(window,
                  kit::format(kit::localized(QStringLiteral("The file “%@” could not be imported.")),
                              QFileInfo(path).fileName()),
                  error.localizedDescription());
        return false;
    }
    path_ = path;
    document_ = document;
    currency_ = statement.currency();
    dropped_ = statement.droppedTransactionCount();
    // Records left out because the statement does not describe the security they name.
    int undescribed = 0;

    for (const kit::Value &value : statement.transactions()) {
        kit::Dictionary record = value.toDictionary();
        if (const kit::Value *identifier = record.find(InstrumentIdentifierKey)) {
            const kit::Value &security = statement.securitiesByIdentifier().value(*identifier);
            if (!security.isDictionary()) {
                RVLog("%s: No instrument with identifier: %@", function, *identifier);
                ++dropped_;
                ++undescribed;
                continue;
            }
            record.insert(InstrumentKey, security);
        }
        const kit::Value &typeValue = record.value(TypeKey);
        if (!typeValue.isNumber() || typeValue.toInt() == -1) {
            ++dropped_;
            continue;
        }
        const int number = typeValue.toInt();
        const std::optional<RVTransactionType> type = RVTransactionTypes::fromNumber(number);
        QString typeString =
            kit::localizedString(QStringLiteral("TransactionTypeNames"), QString::number(number), QString());
        const std::optional<kit::Decimal> quantity = decimalOf(record, QuantityKey);
        const std::optional<kit::Decimal> price = decimalOf(record, PriceKey);
        // A number of no type keeps the record as it is; the importer refuses it.
        if (type && (RVTransactionTypes::isTransfer(*type) || *type == RVTransactionType::Reinvestment)) {
            if (!quantity) {
                ++dropped_;
                continue;
            }
            record.insert(AmountKey, kit::Decimal());
        } else if (type == RVTransactionType::Split) {
            typeString =
                kit::format(typeString, record.value(NumeratorKey).toInt(), record.value(DenominatorKey).toInt());
        } else if (type && RVTransactionTypes::isTrade(*type)) { // a buy, sale, short sale or cover
            if (!quantity || !price) {
                ++dropped_;
                continue;
            }
            kit::Decimal amount = -(*quantity * *price);
            if (const std::optional<kit::Decimal> rate = decimalOf(record, ExchangeRateKey))
                amount = amount * *rate;
            if (const std::optional<kit::Decimal> commission = decimalOf(record, CommissionKey))
                amount = amount - *commission;
            record.insert(AmountKey, amount);
        }
        if (quantity && type && RVTransactionTypes::isTrade(*type))
            record.insert(QuantityKey, quantity->sign() < 0 ? -*quantity : *quantity);
        record.insert(TypeStringKey, typeString);
        results_.push_back(std::move(record));
    }

    newPortfolioName_ = kit::localized(QStringLiteral("Imported Portfolio"));

    // The portfolios of the statement's currency (all of them when the statement names none), by name.
    const kit::Predicate offered = currency_.isEmpty()
        ? kit::Predicate()
        : kit::Predicate::predicateWithFormat("currency == %@", {kit::Value(currency_)});
    if (const std::optional<RVManagedObjectList> found =
            fetchEntityWithName(document->managedObjectContext(), QStringLiteral("Portfolio"), offered,
                                QStringLiteral("name"), true, nullptr))
        for (const kit::Ref<kit::ManagedObject> &object : *found)
            if (auto *p = dynamic_cast<RVPortfolio *>(object.get()); p && !p->isDeleted())
                portfolios_.emplace_back(p);
    if (portfolio)
        for (const kit::Ref<RVPortfolio> &p : portfolios_)
            if (p.get() == portfolio)
                portfolio_ = portfolio;
    updateDefaultImportFlagsForPortfolio(this->portfolio());

    if (results_.empty()) {
        // Transactions whose securities the file does not describe were there: say so, and how many.
        QString informative;
        if (undescribed == 1)
            informative = kit::localized(QStringLiteral(
                "The file does not describe the security of its investment transaction (it lists no such security), "
                "so 1 transaction was left out."));
        else if (undescribed > 1)
            informative = kit::format(kit::localized(QStringLiteral(
                                          "The file does not describe the securities of its investment transactions "
                                          "(it lists no such securities), so %d transactions were left out.")),
                                      undescribed);
        else
            informative = kit::localized(QStringLiteral("No investment transactions were found. Please make sure that "
                                                        "the file you are trying to import is a proper OFX file."));
        showAlert(window, kit::localized(QStringLiteral("No Transactions Found")), informative);
        return false;
    }
    panelParent_ = window;
    return true;
}

RVDocument *RVOFXImportPanelController::document() const { return static_cast<RVDocument *>(document_.lock().get()); }

void RVOFXImportPanelController::updateDefaultImportFlagsForPortfolio(RVPortfolio *portfolio)
{
    kit::Set held;
    if (portfolio && portfolio->managedObjectContext()) {
        kit::Array fitids;
        for (const kit::Dictionary &record : results_)
            if (const kit::Value *fitid = record.find(FitidKey))
                fitids.push_back(*fitid);
        const std::optional<RVManagedObjectList> found = fetchEntityWithName(
            portfolio->managedObjectContext(), QStringLiteral("Transaction"),
            kit::Predicate::predicateWithFormat("portfolio == %@ AND fitid IN %@",
                                                {kit::Value(kit::Ref<kit::Object>(portfolio)), kit::Value(fitids)}),
            nullptr);
        if (found)
            for (const kit::Ref<kit::ManagedObject> &t : *found)
                held.insert(t->value(u"fitid"));
    }
    for (kit::Dictionary &record : results_) {
        const kit::Value *fitid = record.find(FitidKey);
        record.insert(ImportKey, !(fitid && held.contains(*fitid)));
    }
    if (resultsDidChange)
        resultsDidChange();
}

void RVOFXImportPanelController::setImportFlag(std::size_t row, bool import)
{
    if (row < results_.size())
        results_[row].insert(ImportKey, import);
}

RVPortfolio *RVOFXImportPanelController::portfolio() const { return portfolio_.lock().get(); }

void RVOFXImportPanelController::setPortfolio(RVPortfolio *portfolio)
{
    int index = 0;
    for (std::size_t i = 0; i < portfolios_.size(); ++i)
        if (portfolios_[i].get() == portfolio)
            index = static_cast<int>(i) + 1;
    setSelectedPortfolioIndex(index);
}

int RVOFXImportPanelController::selectedPortfolioIndex() const
{
    RVPortfolio *chosen = portfolio();
    for (std::size_t i = 0; i < portfolios_.size(); ++i)
        if (portfolios_[i].get() == chosen)
            return static_cast<int>(i) + 1;
    return 0;
}

void RVOFXImportPanelController::setSelectedPortfolioIndex(int index)
{
    if (index == selectedPortfolioIndex())
        return;
    willChangeValueForKey(u"selectedPortfolioIndex");
    if (index >= 1 && index <= static_cast<int>(portfolios_.size()))
        portfolio_ = portfolios_[static_cast<std::size_t>(index - 1)].get();
    else
        portfolio_ = nullptr;
    didChangeValueForKey(u"selectedPortfolioIndex");
    updateDefaultImportFlagsForPortfolio(portfolio());
}

void RVOFXImportPanelController::setNewPortfolioName(const QString &name)
{
    if (name == newPortfolioName_)
        return;
    willChangeValueForKey(u"newPortfolioName");
    newPortfolioName_ = name;
    didChangeValueForKey(u"newPortfolioName");
}

bool RVOFXImportPanelController::canImport() const { return portfolio() || !newPortfolioName_.trimmed().isEmpty(); }

QDialog *RVOFXImportPanelController::panel() const
{
    if (!window()) {
        auto *self = const_cast<RVOFXImportPanelController *>(this);
        auto *dialog = new QDialog(panelParent_);
        dialog->setObjectName(kNibName);
        dialog->setWindowTitle(kit::localized(QStringLiteral("Import OFX File")));
        const auto builder = windowBuilders().constFind(kNibName);
        RV_ASSERT_MSG(builder != windowBuilders().cend() && *builder,
                      "registerImportInterface() must run before an import panel opens");
        (*builder)(*self, *dialog);
        self->setWindow(dialog);
        QObject::connect(dialog, &QDialog::finished, dialog, [self] { self->windowWillClose(); });
        // Import ends the panel with accept; the controller is still held until the next pass.
        QObject::connect(dialog, &QDialog::accepted, dialog, [self] {
            if (self->canImport())
                self->importTransactions();
        });
    }
    return static_cast<QDialog *>(window());
}

void RVOFXImportPanelController::windowWillClose()
{
    RVWindowController::windowWillClose();
    if (!self_)
        return;
    // Let go at the next pass: the closing event may still be using the panel. The panel goes then
    // too: its controls' bindings hold the controller, so that waiting for the controller's end to
    // delete it would keep both for good.
    kit::Ref<RVOFXImportPanelController> keep = std::move(self_);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [keep] {
            if (QWidget *w = keep->window()) {
                disconnectFromController(w);
                w->hide();
                w->deleteLater();
            }
        },
        Qt::QueuedConnection);
}

RVPortfolio *RVOFXImportPanelController::importTransactions()
{
    KIT_ASSERT_MAIN_THREAD();
    static const char *const function = "-[RVOFXImportPanelController importTransactions:]";
    kit::Ref<RVOFXImportPanelController> keep(this);
    if (QWidget *w = window(); w && w->isVisible())
        w->close();
    RVDocument *doc = document();
    if (!doc)
        return nullptr;
    kit::Ref<RVPortfolio> target(portfolio());
    if (!target && newPortfolioName_.trimmed().isEmpty()) {
        RVLog("%s: No portfolio name", function);
        return nullptr;
    }
    kit::ManagedObjectContext *context = doc->managedObjectContext();
    kit::UndoManager *undo = context->undoManager();
    // One undo step takes back a new portfolio together with what was imported into it.
    if (undo) {
        undo->beginUndoGrouping();
        undo->setActionName(kit::localized(QStringLiteral("Transaction Import")));
    }
    if (!target) {
        QString currency = currency_;
        if (currency.isEmpty())
            currency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
        if (currency.isEmpty())
            currency = QStringLiteral("USD");
        target = RVPortfolio::portfolioWithCurrency(currency, newPortfolioName_.trimmed(), context);
    }
    kit::Array records;
    for (const kit::Dictionary &record : results_)
        if (record.value(ImportKey).toBool())
            records.emplace_back(record);
    RVTransactionImporter importer(target.get());
    importer.importTransactions(records);
    if (undo)
        undo->endUndoGrouping();
    return target.get();
}

// ---- The window ----

namespace {

class RecordsModel : public QAbstractTableModel
{
public:
    enum Column {
        ImportColumn,
        DateColumn,
        TypeColumn,
        SecurityColumn,
        QuantityColumn,
        PriceColumn,
        CommissionColumn,
        AmountColumn,
        NotesColumn,
        ColumnCount
    };

    explicit RecordsModel(RVOFXImportPanelController &owner, QObject *parent)
        : QAbstractTableModel(parent), weak_(&owner)
    { }

    void reload()
    {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex &parent) const override
    {
        const kit::Ref<RVOFXImportPanelController> owner = weak_.lock();
        return parent.isValid() || !owner ? 0 : static_cast<int>(owner->results().size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char *const titles[] = {"Import", "Date",       "Type",   "Security", "Quantity",
                                             "Price",  "Commission", "Amount", "Memo"};
        return kit::localized(QString::fromLatin1(titles[section]));
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (index.column() == ImportColumn)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const kit::Ref<RVOFXImportPanelController> owner = weak_.lock();
        if (!owner || !index.isValid() || index.row() >= rowCount({}))
            return {};
        const kit::Dictionary &record = owner->results()[static_cast<std::size_t>(index.row())];
        if (index.column() == ImportColumn)
            return role == Qt::CheckStateRole ? QVariant(record.value(ImportKey).toBool() ? Qt::Checked : Qt::Unchecked)
                                              : QVariant();
        if (role == Qt::TextAlignmentRole && index.column() >= QuantityColumn && index.column() <= AmountColumn)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        const auto number = [&record](QLatin1String key) {
            const kit::Value &v = record.value(key);
            return v.isNumber() ? QVariant(v.toDecimal().toString()) : QVariant();
        };
        switch (index.column()) {
        case DateColumn: {
            const kit::Value &date = record.value(DateKey);
            return date.isDate()
                ? QVariant(QLocale().toString(date.toDate().toQDateTime().date(), QLocale::ShortFormat))
                : QVariant();
        }
        case TypeColumn:
            return record.value(TypeStringKey).toString();
        case SecurityColumn: {
            const kit::Dictionary &security = record.value(InstrumentKey).toDictionary();
            for (QLatin1String key : {SymbolKey, NameKey, InstrumentIdentifierKey})
                if (const QString text = security.value(key).toString(); !text.isEmpty())
                    return text;
            return {};
        }
        case QuantityColumn:
            return number(QuantityKey);
        case PriceColumn:
            return number(PriceKey);
        case CommissionColumn:
            return number(CommissionKey);
        case AmountColumn:
            return number(AmountKey);
        case NotesColumn:
            return record.value(NotesKey).toString();
        default:
            return {};
        }
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        const kit::Ref<RVOFXImportPanelController> owner = weak_.lock();
        if (!owner || !index.isValid() || index.column() != ImportColumn || role != Qt::CheckStateRole)
            return false;
        owner->setImportFlag(static_cast<std::size_t>(index.row()), value.toInt() == Qt::Checked);
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

private:
    // The window may outlive its controller for a moment: a model without it shows nothing.
    kit::WeakRef<RVOFXImportPanelController> weak_;
};

void buildOFXImportPanel(RVOFXImportPanelController &owner, QDialog &window)
{
    window.resize(980, 480);
    auto *layout = new QVBoxLayout(&window);

    auto *title = new QLabel(&window);
    title->setObjectName(QStringLiteral("fileLabel"));
    title->setText(
        kit::format(kit::localized(QStringLiteral("Transactions in “%@”")), QFileInfo(owner.path()).fileName()));
    layout->addWidget(title);

    auto *table = new QTableView(&window);
    table->setObjectName(QStringLiteral("results"));
    auto *model = new RecordsModel(owner, table);
    table->setModel(model);
    table->setAccessibleName(kit::localized(QStringLiteral("Transactions")));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnsToContents();
    layout->addWidget(table, 1);
    owner.resultsDidChange = [model] { model->reload(); };

    auto *dropped = new QLabel(&window);
    dropped->setObjectName(QStringLiteral("droppedLabel"));
    dropped->setWordWrap(true);
    if (owner.droppedCount() > 0)
        dropped->setText(
            owner.droppedCount() == 1
                ? kit::localized(QStringLiteral("1 transaction of the file could not be read and is left out."))
                : kit::format(
                      kit::localized(QStringLiteral("%d transactions of the file could not be read and are left out.")),
                      owner.droppedCount()));
    else
        dropped->hide();
    layout->addWidget(dropped);

    auto *form = new QFormLayout();
    auto *portfolios = new QComboBox(&window);
    portfolios->setObjectName(QStringLiteral("selectedPortfolioIndex"));
    portfolios->addItem(kit::localized(QStringLiteral("New Portfolio")));
    for (const kit::Ref<RVPortfolio> &p : owner.portfolios())
        portfolios->addItem(p->name());
    auto *portfolioLabel = new QLabel(kit::localized(QStringLiteral("Portfolio:")), &window);
    portfolioLabel->setBuddy(portfolios);
    portfolios->setAccessibleName(kit::localized(QStringLiteral("Portfolio")));
    form->addRow(portfolioLabel, portfolios);

    auto *name = new QLineEdit(&window);
    name->setObjectName(QStringLiteral("newPortfolioName"));
    name->setAccessibleName(kit::localized(QStringLiteral("New portfolio name")));
    auto *nameLabel = new QLabel(kit::localized(QStringLiteral("New portfolio name:")), &window);
    nameLabel->setBuddy(name);
    form->addRow(nameLabel, name);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(kit::localized(QStringLiteral("Cancel")), &window);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *import = new QPushButton(kit::localized(QStringLiteral("Import")), &window);
    import->setObjectName(QStringLiteral("importButton"));
    import->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(import);
    layout->addLayout(buttons);

    kit::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    kit::bind(name, kit::ValueBinding, &owner, u"newPortfolioName", continuous);
    kit::bind(name, kit::EnabledBinding, &owner, u"newPortfolioNameEnabled");
    kit::bind(portfolios, kit::SelectedIndexBinding, &owner, u"selectedPortfolioIndex");
    kit::bind(import, kit::EnabledBinding, &owner, u"canImport");

    QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);
    QObject::connect(import, &QPushButton::clicked, &window, &QDialog::accept);
}

} // namespace

void registerImportInterface() { RVOFXImportPanelController::registerWindowBuilder(kNibName, buildOFXImportPanel); }
