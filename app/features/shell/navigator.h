#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQuickWindow;

namespace zeltavo {

template <typename T> class PhoenixCompletion;

// The app's handle on its navigator and its snack-bar host, for code outside any screen: the root
// view's QML answers the requests below, and tells when it is ready (the navigator context
// exists). Requests made before that are dropped (snack bars) or answered as closed at once.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    // The page on top of the stack, and how many sheets are open above the pages.
    Q_PROPERTY(QObject* currentPage READ currentPage WRITE setCurrentPage NOTIFY topChanged)
    Q_PROPERTY(int openSheets READ openSheets NOTIFY topChanged)

public:
    explicit Navigator(QObject* parent = nullptr);
    ~Navigator() override;

    bool ready() const { return _ready; }
    // Frames come from this window; without one, "after the next frame" means the next turn of the loop.
    void setWindow(QQuickWindow* window);

    // An ordinary snack bar that goes by itself.
    void showSnack(const QString& text);
    // Opens the sheet of that QML type and completes with its result when it closes; at once
    // with none when the navigator is not ready or the app has no such sheet.
    QCoro::Task<QVariant> openSheet(QString name, QVariantMap args = {});
    Q_INVOKABLE void pushPage(const QString& name, const QVariantMap& args = {});
    // Back to the first page, closing every page above it.
    Q_INVOKABLE void popToFirst();
    // Whether `page` is the page on top with no sheet above it.
    Q_INVOKABLE bool isOnTop(QObject* page) const;
    QObject* currentPage() const { return _currentPage; }
    void setCurrentPage(QObject* page);
    int openSheets() const { return int(_open.size()); }
    // Whether the app's QML module holds a screen of that name.
    bool hasScreen(const QString& name) const;
    // Tests: which screens exist.
    void setScreenLookupForTesting(std::function<bool(const QString&)> lookup) {
        _screenLookup = std::move(lookup);
    }
    // Called with each page asked for, before it is built: its data can load meanwhile.
    using BeforePush = std::function<void(const QString& name, const QVariantMap& args)>;
    void setBeforePush(BeforePush hook) { _beforePush = std::move(hook); }
    // Runs `work` once the next frame has been drawn (a frame is asked for).
    void afterNextFrame(std::function<void()> work);

    // From the root view.
    Q_INVOKABLE void setReady(bool ready);
    Q_INVOKABLE void sheetClosed(int token, const QVariant& result);

signals:
    void readyChanged();
    void snackRequested(const QString& text);
    void sheetRequested(int token, const QString& name, const QVariantMap& args);
    void pageRequested(const QString& name, const QVariantMap& args);
    void popToFirstRequested();
    void topChanged();

private:
    using Completion = PhoenixCompletion<QVariant>;
    QCoro::Task<QVariant> waitFor(int token);

    bool _ready = false;
    QPointer<QQuickWindow> _window;
    QPointer<QObject> _currentPage;
    int _nextToken = 0;
    QHash<int, std::shared_ptr<Completion>> _open;
    std::function<bool(const QString&)> _screenLookup;
    BeforePush _beforePush;
};

} // namespace zeltavo
