// A writer the check must find.
#include <QSaveFile>
