/*
 * Keeps a count of live Scopes. While it is above zero, work for a hidden page is held by a
 * PendingWork child named "DeferredPageWork", which filters the page's events and runs the queued
 * works at its first Show. defer_until_shown creates or reuses that holder, run_now fires it
 * early, and waiting asks whether one is still pending. Once it has run, the holder stops
 * filtering and deletes itself later.
 */
#include "ui/deferred_page.h"

#include <QEvent>
#include <QList>
#include <QWidget>

namespace vintrell::deferred_page {

namespace {

// The number of Scopes alive now. Scopes may nest, and work is put off while this is above zero.
int g_scopes = 0;

// Holds a page's put-off work and runs it at the page's first show.
class PendingWork : public QObject {
    Q_OBJECT

public:
    explicit PendingWork(QWidget* page) : QObject(page) {
        setObjectName(QStringLiteral("DeferredPageWork"));
        page->installEventFilter(this);
    }

    void add(std::function<void()> work) { works_.append(std::move(work)); }

    // Runs the works once; the holder goes when they have run.
    void run() {
        if (ran_) return;
        // ran_ is set and the filter removed before the works run, so a later Show or a nested
        // run_now cannot run them a second time.
        ran_ = true;
        parent()->removeEventFilter(this);
        const QList<std::function<void()>> works = std::move(works_);
        for (const auto& work : works) work();
        deleteLater();
    }

    bool ran() const { return ran_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Show) run();
        return QObject::eventFilter(watched, event);
    }

private:
    QList<std::function<void()>> works_;
    bool ran_ = false;
};

// A holder that has run but is not yet deleted counts as none, so work given after the first show
// gets a fresh holder.
PendingWork* pending_of(const QWidget* page) {
    auto* pending = page->findChild<PendingWork*>(QStringLiteral("DeferredPageWork"), Qt::FindDirectChildrenOnly);
    return pending != nullptr && !pending->ran() ? pending : nullptr;
}

}  // namespace

Scope::Scope() { ++g_scopes; }
Scope::~Scope() { --g_scopes; }

void defer_until_shown(QWidget* page, std::function<void()> work) {
    // Outside every Scope, or for a page already on screen, there is no show to wait for.
    if (g_scopes == 0 || page->isVisible()) {
        work();
        return;
    }
    PendingWork* pending = pending_of(page);
    if (pending == nullptr) pending = new PendingWork(page);
    pending->add(std::move(work));
}

void run_now(QWidget* page) {
    if (page == nullptr) return;
    if (PendingWork* pending = pending_of(page)) pending->run();
}

bool waiting(const QWidget* page) { return page != nullptr && pending_of(page) != nullptr; }

}  // namespace vintrell::deferred_page

#include "deferred_page.moc"
