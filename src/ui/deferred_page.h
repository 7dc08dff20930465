#pragma once

#include <functional>

class QWidget;

namespace vintrell {

// Work that only a page of the window needs (reading its lists from disk, building its
// rows and cards, starting the timers that keep them fresh) is put off until the page is
// first shown, so that start-up does only what the first frame shows. Every page still
// exists from the start; only its filling waits.
namespace deferred_page {

// While a Scope exists, pages built put their deferred work off. The main window builds its
// pages inside one; a page built outside one (on its own, in a test) does the work at once.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Runs `work` now, or inside a Scope when `page` is first shown. Works of one page run in
// the order they were given.
void defer_until_shown(QWidget* page, std::function<void()> work);

// Runs the page's put-off work now, if it has not run yet: for a page that another one is
// about to use (select an instance in it, say) before it is shown.
void run_now(QWidget* page);

// Whether `page` still has work waiting for its first show.
bool waiting(const QWidget* page);

}  // namespace deferred_page
}  // namespace vintrell
