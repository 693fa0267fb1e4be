#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <memory>

class QQmlComponent;
class QQmlEngine;
class QQuickView;

namespace zeltavo {

class AppLifecycle;
class Navigator;
template <typename T> class PhoenixCompletion;
class PlatformRegistry;
class Providers;
class RootController;

// The app's entry point: the host has created the window and registered the platform services.
// Start-up, in this order: the stored session is restored (an unreadable one is dropped and the
// app starts signed out), the preferences store is taken, the MLS bridge is initialised (a failure
// is ignored: the MLS service tries again on first use), then the root view is loaded inside the
// provider container. There is no shut-down code: the process ends when the host quits.
class App : public QObject {
    Q_OBJECT
public:
    // What start-up can begin before the host builds its window, which takes a good part of the
    // start: the stored session is read (on the keychain's thread), a database already on file is
    // opened (on its own thread) and the system's fonts are listed (on a worker) meanwhile.
    // Nothing begins when the registry is incomplete.
    struct Head;
    static std::shared_ptr<Head> begin(PlatformRegistry& registry);

    // The root view, Main of the QML module Zeltavo.
    static QUrl homePage();
    // Makes the module Zeltavo importable in an engine; run does it for the host's window.
    static void prepareEngine(QQmlEngine& engine);
    // Starts the app in the host's window, going on from `head` where begin gave one; the app lives
    // as long as the window. Throws when the platform registry is incomplete.
    static App* run(QQuickView& view, PlatformRegistry& registry, std::shared_ptr<Head> head = nullptr);

    // Present once start-up has loaded the root view.
    Providers* providers() const { return _providers; }
    RootController* root() const { return _root; }

    // The benchmark's flag: quit as soon as the rooms list has its first data, printing the time
    // of each start-up stage on the standard output.
    static inline const QString coldStartFlag = QStringLiteral("--exit-when-rooms-ready");
    // The first-frame benchmark's flag: once the window has drawn the rooms list with its rows,
    // print that moment (milliseconds since the epoch) and, after a few quiet seconds, the resident
    // memory, then quit.
    static inline const QString firstFrameFlag = QStringLiteral("--exit-after-first-frame");

signals:
    void started();

private:
    App(QQuickView& view, PlatformRegistry& registry, std::shared_ptr<Head> head);
    ~App() override;
    QCoro::Task<> boot();
    void reportWhenRoomsReady(Providers* providers);
    void printColdStartWhenComplete();
    void reportFirstFrame(Providers* providers);
    // The software rasteriser makes each kind of drawing's shaders at its first draw, inside the
    // frame that draws it. A frame of the first screen's kinds, invisible, synchronised just before
    // the root view loads, makes them on the render thread (idle then) while the loading goes on
    // here; the first screen's frame finds them made.
    void warmUpDrawing();
    void releaseStartAfterFirstFrame();

    QQuickView& _view;
    PlatformRegistry& _registry;
    std::shared_ptr<Head> _head;
    Providers* _providers = nullptr;
    Navigator* _navigator = nullptr;
    RootController* _root = nullptr;
    AppLifecycle* _lifecycle = nullptr;
    struct ColdStart;
    std::unique_ptr<ColdStart> _coldStart;
    // Holds the repository's start until the root view's first frame.
    std::shared_ptr<PhoenixCompletion<bool>> _startGate;
    // Whether the window's frames are drawn on a render thread of their own (set on that thread).
    std::shared_ptr<std::atomic<bool>> _drawsOnOwnThread = std::make_shared<std::atomic<bool>>(false);
    // Compiled ahead while start-up waits for the keychain; gone once the root view is loaded.
    QList<QQmlComponent*> _preloads;
};

} // namespace zeltavo
