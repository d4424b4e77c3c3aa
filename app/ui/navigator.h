#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace nuvra {

struct RouteInfo {
    QString name;
    QVariant arguments;
    bool operator==(const RouteInfo& other) const { return name == other.name && arguments == other.arguments; }
};

// Told about every route change, each kind apart, in the order the changes happen.
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous) = 0;
    virtual void didReplace(const RouteInfo& newRoute, const RouteInfo& oldRoute) = 0;
    virtual void didRemove(const RouteInfo& route, const std::optional<RouteInfo>& previous) = 0;
    virtual void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous) = 0;
};

// A page that is not popped straight away when the user asks to go back (mouse back button,
// Alt+Left): it tidies up first and pops itself.
class PopRequestHandler {
public:
    virtual ~PopRequestHandler() = default;
    virtual void handlePopRequest() = 0;
};

// A stack of named pages; the topmost one is shown.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(const QVariant& arguments)>;

    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void registerRoute(const QString& name, PageFactory factory);
    bool hasRoute(const QString& name) const;

    // Each returns false (and changes nothing) for a route that is not registered.
    bool pushNamed(const QString& name, const QVariant& arguments = {});
    bool pushReplacementNamed(const QString& name, const QVariant& arguments = {});
    // Pushes the route, then removes every route below it that `keep` does not accept.
    bool pushNamedAndRemoveUntil(const QString& name, const std::function<bool(const RouteInfo&)>& keep,
                                 const QVariant& arguments = {});
    // A page without a route name (opened from a list, not by name); the navigator owns it.
    bool push(QWidget* page, const QVariant& arguments = {});
    bool pop();
    // Pops every page above the topmost route below the top that `keep` accepts, so that page is
    // shown again as it was left; false, changing nothing, when no such route lies below.
    bool popUntil(const std::function<bool(const RouteInfo&)>& keep);
    // The user asks to go back: the top page decides when it handles pop requests, else it is popped.
    bool maybePop();
    bool canPop() const { return stack_.size() > 1; }

    std::optional<RouteInfo> currentRoute() const;
    QWidget* currentPage() const;
    bool containsPage(const QWidget* page) const;
    std::vector<RouteInfo> routes() const;

    void addObserver(NavigatorObserver* observer);
    void removeObserver(NavigatorObserver* observer);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void routesChanged();
    // The page is on top again because the page above it was popped.
    void pageUncovered(QWidget* page);

private:
    struct Entry {
        RouteInfo info;
        QPointer<QWidget> page;
    };
    QWidget* build(const QString& name, const QVariant& arguments);
    std::optional<RouteInfo> infoAt(qsizetype index) const;
    void showTop();
    void discard(Entry& entry);
    // Takes the entry out and tells the observers, without showing another page.
    void removeAt(size_t index);
    template <typename F>
    void notify(F&& call);

    std::map<QString, PageFactory> factories_;
    std::vector<Entry> stack_;
    std::vector<NavigatorObserver*> observers_;
};

}  // namespace nuvra
