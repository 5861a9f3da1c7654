#pragma once

// RVApplicationServices — the services of the application that the model and the market-data code
// call on: the application's one operation queue (at most 5 operations at once, kept for the whole
// run) and the per-user Application Support folder. The application delegate takes them over; until
// it exists this object is the one place that makes them.

#include "kit/OperationQueue.h"

#include <QString>

class RVApplicationServices
{
public:
    static RVApplicationServices &sharedInstance();

    static constexpr int kMainOperationQueueWidth = 5;

    // The application's operation queue; quote clients read their historical-quote caches on it.
    kit::OperationQueue &mainOperationQueue() { return mainOperationQueue_; }

    // The user's Application Support folder (the temporary folder when the system names none) with
    // "Ruvello" appended, made when missing (readable by the user only).
    QString applicationSupportFolder() const;

private:
    RVApplicationServices();
    ~RVApplicationServices();

    kit::OperationQueue mainOperationQueue_;
};
