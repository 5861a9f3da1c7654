#include "RVImportRecord.h"

namespace RVImportRecord {

const KeyValues &keyValues()
{
    // Made on first use (thread-safe); the texts are shared by every copy.
    static const KeyValues keys{
        kit::Value(TypeKey),
        kit::Value(TypeStringKey),
        kit::Value(DateKey),
        kit::Value(QuantityKey),
        kit::Value(PriceKey),
        kit::Value(AmountKey),
        kit::Value(CommissionKey),
        kit::Value(ExchangeRateKey),
        kit::Value(NotesKey),
        kit::Value(IncomeCategoryKey),
        kit::Value(AccountingMethodKey),
        kit::Value(NumeratorKey),
        kit::Value(DenominatorKey),
        kit::Value(InstrumentKey),
        kit::Value(InstrumentIdentifierKey),
        kit::Value(InstrumentIdentifierTypeKey),
        kit::Value(CurrencyKey),
        kit::Value(TradeCurrencyKey),
        kit::Value(FitidKey),
        kit::Value(ImportKey),
        kit::Value(InstrumentIsGuessKey),
        kit::Value(NameKey),
        kit::Value(SymbolKey),
        kit::Value(InstrumentTypeKey),
    };
    return keys;
}

} // namespace RVImportRecord
