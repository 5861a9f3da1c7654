#pragma once

// The portfolios whose lots wait to be replayed. A portfolio read from a store on the main thread
// does not replay its lots and build its positions while the store loads: it waits until something
// asks for them (RVPortfolio::replayIfPending), or until the main loop takes it up, one a pass,
// after the first window is painted (RVPortfolio::replayPendingPortfoliosInTurns). While any
// portfolio waits, every reader of lots, positions, summaries or realized lots, and every edit of
// transactions, has the portfolio concerned replayed first; once none waits, a reader pays one load
// and one comparison.

#include <atomic>

namespace RVPendingReplays {

// The portfolios waiting.
inline std::atomic<int> waiting{0};
// The replays under way on this thread: what they read is theirs to make, and asks nothing.
inline thread_local int running = 0;

inline bool mayWait() { return waiting.load(std::memory_order_relaxed) > 0 && running == 0; }

} // namespace RVPendingReplays
