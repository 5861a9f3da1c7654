#pragma once

// The codes of the program's own error domain, RVErrorDomain(), and the conversion of a store failure
// of the platform layer into the program's error. The conversion is made once, where the program
// calls the store; a network failure has its own, RVErrorWithURLError (RVURLLoader.h).
//
// A code is read together with the domain. Most failures of the program carry RVGeneralError (0) and
// are told apart by their description, as the program has always reported them; the named codes
// below let a caller tell the other kinds apart without reading the text. Besides these, errors of
// the program's domain carry the OFX reader's codes 1 to 7 (RVOFXPrePass::ErrorCode, only from the
// OFX reader) and a download's HTTP status (100 to 599) where a server answered with a failure.

#include "RVError.h"

#include "kit/StoreError.h"

enum RVErrorCode : qint64 {
    // A failure that its description tells apart: a refused value, a download that failed, a parse
    // that found nothing, the lot replay's refusal.
    RVGeneralError = 0,
    // A request that the source refused: a search command that ended with an exit status, a currency
    // pair's symbol too short to name two currencies.
    RVRequestRefusedError = 1,
    // A call of the scripting interface with wrong arguments.
    RVWrongArgumentsError = 6,
    // A change of the scripting interface that is made and kept in the open document but could not be
    // saved to the file (it is saved with the next change that can be).
    RVScriptSaveFailedError = 7,

    // The store's failures (kit::StoreError::Code), converted by RVErrorWithStoreError.
    RVStoreNotFoundError = 1001, // no file at the path
    RVStoreNotAStoreError = 1002, // the file is not a database of this program
    RVStoreDamagedError = 1003, // the file cannot be read safely; it was left as it is
    RVStoreModelMismatchError = 1004, // the file was written with another model version
    RVStoreAlreadyExistsError = 1005, // a new database was asked for where a file exists
    RVStoreValidationError = 1006, // the objects did not pass validation; nothing was written
    RVStoreInvalidRequestError = 1007, // a fetch named an unknown entity, or there was no context to fetch from
    RVStoreIOError = 1008, // the file system or the database engine failed

    // Files that the program reads or writes itself.
    RVFileReadError = 1101, // a file could not be opened or read
    RVFileWriteError = 1102, // a file could not be created, written or put in place

    // The program's own operations.
    RVDocumentStateError = 1201, // the document cannot do that now (it is open already)
    RVInvalidTransactionError = 1202, // a transaction the lot chain or a portfolio cannot apply as it stands
    RVSourceSetupError = 1203, // a data source, search service or template is not set up to answer
    RVAuthenticationRequiredError = 1204, // a server asked for a password
    RVInvalidDataError = 1205, // data read or downloaded that cannot be used (too large, malformed)
    RVSessionBusError = 1206, // the session bus is not there or refused a name or an object
};

// The store failure as the program's error: domain RVErrorDomain(), the named code of the store's
// code (RVStoreNotFoundError ...), the store's message as the localized description, and the source
// position given. Fills *error as RVErrorDetailedSet does (an error already there becomes the
// underlying error); nothing at all when error is null. A failure that holds no code counts as
// RVStoreIOError: the caller was told that the store failed.
void RVErrorWithStoreError(RVError *error, const kit::StoreError &failure, const char *file, int line);

// The program's code of a store failure's code (RVGeneralError for none).
RVErrorCode RVErrorCodeForStoreError(kit::StoreError::Code code);
