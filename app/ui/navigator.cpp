/*
 * Keeps a list of route entries in step with the pages of the stacked widget and reports each
 * change to observers. Named pages are built before the list is touched, so a failed build leaves
 * everything as it was. A push, replacement or pop changes the list first, then shows the top
 * page, then tells the observers. Alt+Left and the mouse's back button go through `maybePop`,
 * where the page may take over; `pop` itself does not ask the page.
 */
#include "ui/navigator.h"

#include "platform/log.h"

#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>

#include <algorithm>

namespace nuvra {

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent)
{
    // Going back the way the desktop offers it: Alt+Left and the mouse's back button.
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setContext(Qt::WindowShortcut);
    connect(back, &QShortcut::activated, this, &Navigator::maybePop);
    // Filtering the whole application catches releases over child widgets that would accept the
    // event and keep it from `mouseReleaseEvent`.
    if (qApp)
        qApp->installEventFilter(this);
}

bool Navigator::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A release over a child is consumed here and does not travel on to `mouseReleaseEvent`;
        // one on the navigator itself is left to that method.
        if (widget && widget != this && isAncestorOf(widget) && widget->window() == window()) {
            maybePop();
            return true;
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

void Navigator::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::BackButton) {
        maybePop();
        event->accept();
        return;
    }
    QStackedWidget::mouseReleaseEvent(event);
}

bool Navigator::maybePop()
{
    if (!canPop()) {
        return false;
    }
    // True means that the request was taken, not that the page is gone: a handler may pop later.
    // With a single page the handler is not asked at all.
    if (auto* handler = dynamic_cast<PopRequestHandler*>(currentPage())) {
        handler->handlePopRequest();
        return true;
    }
    return pop();
}

Navigator::~Navigator()
{
    observers_.clear();
}

void Navigator::registerRoute(const QString& name, PageFactory factory)
{
    // Registering a name again replaces its factory.
    factories_[name] = std::move(factory);
}

bool Navigator::hasRoute(const QString& name) const
{
    return factories_.contains(name);
}

QWidget* Navigator::build(const QString& name, const QVariant& arguments)
{
    auto it = factories_.find(name);
    if (it == factories_.end()) {
        log(QStringLiteral("Navigator: no route named ") + name);
        return nullptr;
    }
    QWidget* page = it->second(arguments);
    // A factory that returns null counts as a failed route, just like an unknown name.
    if (page == nullptr) {
        log(QStringLiteral("Navigator: route ") + name + QStringLiteral(" built no page"));
    }
    return page;
}

std::optional<RouteInfo> Navigator::infoAt(qsizetype index) const
{
    // Callers pass -1 for an empty stack or for what lies below the bottom entry, and get no route
    // instead of having to check themselves.
    if (index < 0 || index >= qsizetype(stack_.size())) {
        return std::nullopt;
    }
    return stack_[size_t(index)].info;
}

// Walks a copy of the list but checks each observer against the live one. An observer removed
// during the round is no longer called, and one added during it first hears of the next change.
// The pointers are not owned, so an observer has to be removed before it is destroyed.
template <typename F>
void Navigator::notify(F&& call)
{
    // An observer may remove itself while being told.
    const auto observers = observers_;
    for (NavigatorObserver* observer : observers) {
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
            call(*observer);
        }
    }
}

void Navigator::showTop()
{
    // The page pointer turns null when the page is deleted elsewhere; the signal is sent even
    // then.
    if (!stack_.empty() && stack_.back().page) {
        setCurrentWidget(stack_.back().page);
    }
    emit routesChanged();
}

void Navigator::discard(Entry& entry)
{
    if (entry.page) {
        removeWidget(entry.page);
        // Deletion is deferred because the change may have been started by a button inside this
        // very page, whose handler is still running.
        entry.page->deleteLater();
    }
}

bool Navigator::pushNamed(const QString& name, const QVariant& arguments)
{
    QWidget* page = build(name, arguments);
    if (page == nullptr) {
        return false;
    }
    // Read before the new entry goes on, since afterwards the top would be the new route itself.
    const auto previous = infoAt(qsizetype(stack_.size()) - 1);
    addWidget(page);
    stack_.push_back({{name, arguments}, page});
    showTop();
    // A copy, so that an observer that changes the stack in its turn does not leave the others
    // with a dangling reference.
    const RouteInfo route = stack_.back().info;
    notify([&](NavigatorObserver& o) { o.didPush(route, previous); });
    return true;
}

bool Navigator::push(QWidget* page, const QVariant& arguments)
{
    if (page == nullptr) {
        return false;
    }
    const auto previous = infoAt(qsizetype(stack_.size()) - 1);
    addWidget(page);
    stack_.push_back({{QString(), arguments}, page});
    showTop();
    const RouteInfo route = stack_.back().info;
    notify([&](NavigatorObserver& o) { o.didPush(route, previous); });
    return true;
}

bool Navigator::pushReplacementNamed(const QString& name, const QVariant& arguments)
{
    // With nothing to replace, observers are told of a push, not of a replacement.
    if (stack_.empty()) {
        return pushNamed(name, arguments);
    }
    QWidget* page = build(name, arguments);
    if (page == nullptr) {
        return false;
    }
    Entry old = stack_.back();
    addWidget(page);
    stack_.back() = {{name, arguments}, page};
    // The new page is shown before the old one is taken out; otherwise the stacked widget would
    // pick some other page as current in between.
    showTop();
    discard(old);
    const RouteInfo route = stack_.back().info;
    notify([&](NavigatorObserver& o) { o.didReplace(route, old.info); });
    return true;
}

bool Navigator::pushNamedAndRemoveUntil(const QString& name, const std::function<bool(const RouteInfo&)>& keep,
                                        const QVariant& arguments)
{
    if (!pushNamed(name, arguments)) {
        return false;
    }
    // Walk down from just below the new route; stop at the first route that is kept.
    while (stack_.size() > 1) {
        const size_t index = stack_.size() - 2;
        // With A, B, C below the new D and `keep` accepting only A, C and then B are removed,
        // leaving A, D. Entries under the first kept one are not looked at. An empty `keep` leaves
        // D alone.
        if (keep && keep(stack_[index].info)) {
            break;
        }
        removeAt(index);
    }
    // `removeAt` does not emit this signal, so listeners need it again now that `canPop` may have
    // changed.
    emit routesChanged();
    return true;
}

void Navigator::removeAt(size_t index)
{
    Entry removed = stack_[index];
    stack_.erase(stack_.begin() + qsizetype(index));
    discard(removed);
    const auto below = infoAt(qsizetype(index) - 1);
    notify([&](NavigatorObserver& o) { o.didRemove(removed.info, below); });
}

bool Navigator::pop()
{
    // The last page is never popped, so the navigator does not end up empty this way.
    if (stack_.size() <= 1) {
        return false;
    }
    Entry popped = stack_.back();
    stack_.pop_back();
    showTop();
    discard(popped);
    const auto previous = infoAt(qsizetype(stack_.size()) - 1);
    notify([&](NavigatorObserver& o) { o.didPop(popped.info, previous); });
    if (QWidget* top = currentPage()) {
        emit pageUncovered(top);
    }
    return true;
}

bool Navigator::popUntil(const std::function<bool(const RouteInfo&)>& keep)
{
    if (stack_.size() < 2 || !keep) {
        return false;
    }
    // The search starts below the top, so a top route that `keep` accepts does not count.
    qsizetype target = qsizetype(stack_.size()) - 2;
    while (target >= 0 && !keep(stack_[size_t(target)].info)) {
        --target;
    }
    if (target < 0) {
        return false;
    }
    // The pages between go without being shown on the way.
    while (qsizetype(stack_.size()) > target + 2) {
        removeAt(stack_.size() - 2);
    }
    return pop();
}

std::optional<RouteInfo> Navigator::currentRoute() const
{
    return infoAt(qsizetype(stack_.size()) - 1);
}

QWidget* Navigator::currentPage() const
{
    return stack_.empty() ? nullptr : stack_.back().page.data();
}

bool Navigator::containsPage(const QWidget* page) const
{
    return page != nullptr
           && std::any_of(stack_.begin(), stack_.end(), [page](const Entry& entry) { return entry.page == page; });
}

std::vector<RouteInfo> Navigator::routes() const
{
    std::vector<RouteInfo> result;
    result.reserve(stack_.size());
    for (const Entry& entry : stack_) {
        result.push_back(entry.info);
    }
    return result;
}

void Navigator::addObserver(NavigatorObserver* observer)
{
    if (observer != nullptr && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void Navigator::removeObserver(NavigatorObserver* observer)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace nuvra
