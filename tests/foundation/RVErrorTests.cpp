/*
 * Checks how errors are built, chained, described and carried inside values. The builders take a
 * pointer to the caller's error and read it as well as write it: an error already there moves
 * under the new one, so several tests copy it before the next call. The network test swaps in a
 * recording diagnosis through process-wide shared state, picks each recovery option and then
 * clears that state. The store test runs a table of failure codes through the conversion, wraps
 * each result in an outer error and reads the inner one back.
 */
#include "foundation/RVError.h"
#include "foundation/RVErrorCodes.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Records the URLs it is asked to diagnose instead of acting on them, so a test can tell whether a
// recovery option led to a diagnosis and for which address.
class FakeDiagnosis : public RVNetworkDiagnosis
{
public:
    void runDiagnosis(const QUrl &url) override { urls << url; }
    QList<QUrl> urls;
};

} // namespace

TEST(RVError, BuildsDomainCodeSourceAndPairs)
{
    // With no error to fill in, the call must simply return; getting past this line is the whole
    // check.
    RVErrorDetailedSet(nullptr, "D", 3, "/src/P.cpp", 12, QStringLiteral("T"), RVLocalizedDescriptionKey, nullptr);

    RVError error;
    RVErrorDetailedSet(&error, "D", 3, "/src/P.cpp", 12, QStringLiteral("T"), RVLocalizedDescriptionKey, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.domain(), QStringLiteral("D"));
    EXPECT_EQ(error.code(), 3);
    // The three entries are the description, the file name and the line number; domain and code
    // are held outside the user info.
    EXPECT_EQ(error.userInfo().size(), 3u);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("T"));
    EXPECT_EQ(error.userInfo().value(RVErrorFileNameKey), kit::Value("/src/P.cpp"));
    EXPECT_EQ(error.userInfo().value(RVErrorLineNumberKey), kit::Value(12));
    EXPECT_TRUE(error.userInfo().value(RVErrorLineNumberKey).isInteger());

    // An error already present becomes the underlying error; the new description stays.
    RVError chained;
    RVErrorDetailedSet(&chained, "D", 1, nullptr, 0, QStringLiteral("O"), RVLocalizedDescriptionKey, nullptr);
    // The next call overwrites the error in place, so a copy is needed to compare with what ends
    // up underneath.
    const RVError old = chained;
    RVErrorDetailedSet(&chained, "D", 3, "/src/P.cpp", 12, QStringLiteral("T"), RVLocalizedDescriptionKey, nullptr);
    EXPECT_EQ(chained.localizedDescription(), QStringLiteral("T"));
    EXPECT_EQ(chained.underlyingError(), old);
    // Description, file name, line number and the underlying error make four.
    EXPECT_EQ(chained.userInfo().size(), 4u);

    // Without a description, the old error lends its own.
    RVError lent = old;
    RVErrorDetailedSet(&lent, "D", 3, "/src/P.cpp", 12, nullptr);
    EXPECT_EQ(lent.localizedDescription(), QStringLiteral("O"));
    EXPECT_EQ(lent.underlyingError().localizedDescription(), QStringLiteral("O"));

    // A null file sets neither the file nor the line.
    RVError noFile;
    RVErrorDetailedSet(&noFile, "D", 0, nullptr, 99, QStringLiteral("T"), RVLocalizedDescriptionKey);
    EXPECT_EQ(noFile.userInfo().size(), 1u);

    // A null value ends the pairs early.
    RVError early;
    // Each value comes before its key. 1 is stored under "a"; the null in the next value's place
    // stops the reading, so 2 never reaches "c" although that pair is complete.
    RVErrorDetailedSet(&early, "D", 0, nullptr, 0, 1, "a", kit::Value(), "b", 2, "c");
    EXPECT_EQ(early.userInfo().size(), 1u);
    EXPECT_EQ(early.userInfo().value("a"), kit::Value(1));

    RVError generic("Some.Domain", 7);
    // With no description in the user info, the text is put together from the domain and the code.
    EXPECT_EQ(generic.localizedDescription(),
              QStringLiteral("Operation could not be completed. (Some.Domain error 7.)"));
    EXPECT_EQ(
        generic.description(),
        QStringLiteral("Error Domain=Some.Domain Code=7 \"Operation could not be completed. (Some.Domain error 7.)\""));
    EXPECT_TRUE(RVError().isNull());
    EXPECT_EQ(RVError::fromValue(error.toValue()), error);
    // A value that holds no error gives a null error.
    EXPECT_TRUE(RVError::fromValue(kit::Value(3)).isNull());
    EXPECT_EQ(RVErrorDomain(), QStringLiteral("app.ruvello.Ruvello"));
}

TEST(RVError, NetworkErrorOffersDiagnosis)
{
    auto fake = std::make_shared<FakeDiagnosis>();
    RVNetworkDiagnosis::setShared(fake);
    RVError error;
    RVErrorDetailedSet(&error, "Network", -1009, nullptr, 0,
                       QStringLiteral("The Internet connection appears to be offline."), RVLocalizedDescriptionKey,
                       nullptr);
    // Kept because the next call replaces the error with one of another domain and code, and the
    // connection error must then be found underneath it.
    const RVError connectionError = error;
    const QUrl url(QStringLiteral("http://quotes.example.com/q?s=ABC"));
    RVNetworkErrorWithRecoveryAttempter(&error, url);
    EXPECT_EQ(error.domain(), QStringLiteral("app.ruvello.Ruvello"));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(), connectionError.localizedDescription());
    EXPECT_EQ(error.underlyingError(), connectionError);
    EXPECT_EQ(error.localizedRecoverySuggestion(), QStringLiteral("Would you like to run network diagnostics?"));
    EXPECT_EQ(error.localizedRecoveryOptions(), QStringList({"Network Diagnostics", "Cancel"}));
    EXPECT_TRUE(error.userInfo().contains(RVErrorFileNameKey));
    auto *attempter = dynamic_cast<RVNetworkRecoveryAttempter *>(error.recoveryAttempter());
    ASSERT_NE(attempter, nullptr);

    int reports = 0;
    // The number is a position in the recovery options: 0 is Network Diagnostics, 1 is Cancel. The
    // callback captures locals by reference and the count is compared right after the calls, so
    // both attempts must report before they return.
    attempter->attemptRecoveryFromError(error, 1, [&](bool recovered) {
        EXPECT_FALSE(recovered);
        ++reports;
    });
    EXPECT_TRUE(fake->urls.isEmpty()); // Cancel does nothing
    attempter->attemptRecoveryFromError(error, 0, [&](bool) { ++reports; });
    ASSERT_EQ(fake->urls.size(), 1);
    EXPECT_EQ(fake->urls.front(), url);
    // One report for each attempt, Cancel included.
    EXPECT_EQ(reports, 2);
    RVNetworkDiagnosis::setShared(nullptr);

    // Without an earlier error the network error has the generic description.
    RVError fresh;
    RVNetworkErrorWithRecoveryAttempter(&fresh, url);
    EXPECT_TRUE(fresh.underlyingError().isNull());
    // The key itself stays out of the user info; the generic text is made when the description is
    // asked for.
    EXPECT_FALSE(fresh.userInfo().contains(RVLocalizedDescriptionKey));
    RVNetworkErrorWithRecoveryAttempter(nullptr, url);
}

// Every failure of the store becomes an error of the program's domain with a code of its own, and
// that code and the store's message survive the trip through a user-info value (an underlying error).
TEST(RVError, StoreFailuresKeepTheirCodeAndMessage)
{
    using Code = kit::StoreError::Code;
    // Pairs each store failure with the code expected for it. The loop covers just the rows
    // listed, so a new store code needs a row here to be tested.
    const struct
    {
        Code store;
        RVErrorCode code;
    } cases[] = {
        {Code::NotFound, RVStoreNotFoundError},
        {Code::NotAStore, RVStoreNotAStoreError},
        {Code::Damaged, RVStoreDamagedError},
        {Code::ModelMismatch, RVStoreModelMismatchError},
        {Code::AlreadyExists, RVStoreAlreadyExistsError},
        {Code::Validation, RVStoreValidationError},
        {Code::InvalidRequest, RVStoreInvalidRequestError},
        {Code::IO, RVStoreIOError},
    };
    QSet<qint64> seen;
    for (const auto &c : cases) {
        // The number in the text differs from row to row, so a message carried over from another
        // failure would not match.
        const QString message = QStringLiteral("store failure %1").arg(int(c.store));
        SCOPED_TRACE(message.toStdString());
        RVError error;
        RVErrorWithStoreError(&error, kit::StoreError{c.store, message}, "/src/S.cpp", 7);
        ASSERT_TRUE(error);
        EXPECT_EQ(error.domain(), RVErrorDomain());
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(RVErrorCodeForStoreError(c.store), c.code);
        EXPECT_EQ(error.localizedDescription(), message);
        EXPECT_EQ(error.userInfo().value(RVErrorFileNameKey), kit::Value("/src/S.cpp"));
        EXPECT_NE(c.code, RVGeneralError);
        EXPECT_FALSE(seen.contains(c.code)) << "each store failure has a code of its own";
        seen.insert(c.code);

        // Wrapped by a caller that describes the failure its own way, the store's error stays underneath.
        RVError wrapped = error;
        RVErrorDetailedSet(&wrapped, RVErrorDomain(), RVFileReadError, nullptr, 0, QStringLiteral("outer"),
                           RVLocalizedDescriptionKey, nullptr);
        // Goes through the raw user-info value, not the accessor, to show that code and message
        // survive the conversion to a value and back.
        const RVError back = RVError::fromValue(wrapped.userInfo().value(RVUnderlyingErrorKey));
        EXPECT_EQ(back.domain(), RVErrorDomain());
        EXPECT_EQ(back.code(), c.code);
        EXPECT_EQ(back.localizedDescription(), message);
        EXPECT_EQ(wrapped.code(), RVFileReadError);
    }

    // No out-parameter: nothing happens. A failure without a code still tells the caller that the
    // store failed.
    RVErrorWithStoreError(nullptr, kit::StoreError{Code::IO, QStringLiteral("x")}, __FILE__, __LINE__);
    RVError empty;
    RVErrorWithStoreError(&empty, kit::StoreError{}, __FILE__, __LINE__);
    // A default-constructed failure is reported under the input/output code.
    EXPECT_EQ(empty.code(), RVStoreIOError);
}
