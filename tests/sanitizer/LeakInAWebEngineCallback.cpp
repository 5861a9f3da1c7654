// A leak made by our own code in a callback that Qt WebEngine calls (here the navigation policy of a
// page, as kit::HTMLView's pages and scheme handler are called) must be reported by the sanitizer
// run, although the engine's own leaks are passed over there: the program leaks one block on every
// navigation request and the test (leak_check_sees_web_engine_callbacks) passes only when the leak
// report names the callback as the allocation's caller.

#include "kit/ui/html/HTMLView.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <cstdio>

namespace {

// Where the leaked block goes for a moment, so that the compiler cannot drop the allocation.
void *volatile lastBlock = nullptr;

class LeakingPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    int requests = 0;

protected:
    bool acceptNavigationRequest(const QUrl &, NavigationType, bool) override
    {
        ++requests;
        lastBlock = new char[48];
        lastBlock = nullptr;
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    kit::HTMLView::prepareWebEngine();
    QApplication application(argc, argv);
    int status = 0;
    {
        QWebEngineProfile profile;
        LeakingPage page(&profile);
        QEventLoop loop;
        QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
        // The engine itself failing to load is a failure of this program, not a pass without a leak.
        QTimer::singleShot(60'000, &loop, [&] {
            std::fprintf(stderr, "the page did not load\n");
            status = 2;
            loop.quit();
        });
        page.setHtml(QStringLiteral("<p>A page</p>"));
        loop.exec();
        if (page.requests == 0) {
            std::fprintf(stderr, "no navigation request was made\n");
            status = 2;
        }
    }
    return status;
}
