#include "features/shell/app.h"

#include "core/mls/mls_bridge.h"
#include "core/phoenix/phoenix_completion.h"
#include "core/session_store.h"
#include "core/theme/z_theme.h"
#include "data/db/app_database.h"
#include "features/shared/path_icon.h"
#include "features/shared/shared_views.h"
#include "features/shell/app_lifecycle.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "features/theme/theme_tokens.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/platform_registry.h"
#include "providers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QRunnable>
#include <QThread>
#include <QTimer>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstdio>

namespace zeltavo {

namespace {

// Where the module's qmldir and files live in the resources (RESOURCE_PREFIX in app/CMakeLists.txt).
const QString moduleRoot = QStringLiteral("qrc:/qt/qml");

// The rooms list's kinds of drawing, drawn once before it loads (see warmUpDrawing).
const QUrl drawingWarmup(moduleRoot + QStringLiteral("/Zeltavo/DrawingWarmup.qml"));

// Resumes the awaiting coroutine on a later turn of the event loop, after the events posted before
// it: a watch started just before has then handed its first query to the database thread.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// How long the first-frame report lets the program settle before it reads its resident memory.
constexpr int firstFrameSettleMs = 2500;

// The longest the repository's start waits for the root view's first frame: a window that draws
// nothing (hidden, minimised) must not keep it from syncing.
constexpr int startHoldLimitMs = 1000;

// VmRSS of this process, in kB (0 where /proc is missing).
qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The fonts of the rooms list's first frame: the app bar's title, a tile's name, preview, time and
// badge, and the letter of its 48-pixel avatar.
QList<QFont> roomsListFonts() {
    ThemeTokens tokens;
    QFont letter = QGuiApplication::font();
    letter.setFamily(tokens.labelLarge().family());
    letter.setWeight(tokens.labelLarge().weight());
    letter.setPixelSize(avatarLetterPixelSize(48));
    return {tokens.titleMedium(),
            tokens.labelLarge(),
            tokens.bodySmall(),
            tokens.labelSmall(),
            tokens.tabular(tokens.labelSmall()),
            letter};
}

// The render thread keeps font engines of its own, and a text node loads its font's there when the
// frame is synchronised, while the UI thread waits. Loaded while the root view is built (the
// render thread is idle then), the rooms list's first frame finds them. The fonts are this job's
// alone: measuring fills their engine cache, which must not be shared with the UI thread.
void loadFontsOnRenderThread(QQuickWindow& window, QList<QFont> fonts) {
    window.scheduleRenderJob(QRunnable::create([fonts = std::move(fonts)] {
                                 for (const QFont& font : fonts)
                                     QFontMetricsF(font).height();
                             }),
                             QQuickWindow::NoStage);
}

} // namespace

// The stage times of one cold start, for the benchmark only. The UI thread's stages follow one
// another; the database is opened and the rooms queried on the database thread meanwhile, from
// the moment the container exists.
struct App::ColdStart {
    qint64 runAtEpochMs = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    qint64 keychain = 0, mlsInit = 0, container = 0, rootView = 0;
    // Clock readings: the database's first job, the rows' arrival and the model's fill.
    qint64 databaseFrom = 0, openedAt = -1, rowsAt = -1, filledAt = -1;
    // Set by the head's first job, when the database was opened before this clock started.
    std::shared_ptr<std::atomic<qint64>> openedAtEpochMs;
    int rooms = 0;
    ColdStart() { clock.start(); }
    qint64 lap(qint64& since) {
        const qint64 now = clock.elapsed();
        const qint64 took = now - since;
        since = now;
        return took;
    }
    qint64 mark = 0;
};

struct App::Head {
    explicit Head(std::shared_ptr<SecureStore> secrets) : sessions(std::move(secrets)) {}
    SessionStore sessions; // the read below runs on it
    QCoro::Task<std::optional<Session>> session;
    std::shared_ptr<AppDatabase> database;
    QFuture<void> fontList;
    // For the cold-start report: when the database's first job ran (ms since the epoch).
    std::shared_ptr<std::atomic<qint64>> openedAtEpochMs;
};

std::shared_ptr<App::Head> App::begin(PlatformRegistry& registry) {
    if (!registry.isComplete())
        return nullptr;
    auto head = std::make_shared<Head>(registry.secureStorePtr());
    // First, so that the keychain's queue serves the session before the database's secrets.
    head->session = head->sessions.loadForStartup();
    // A folder without one may never be signed in to: its database waits for the first use, as
    // it did before there was a head start.
    const Directories& dirs = *registry.directoriesPtr();
    if (QFile::exists(AppDatabase::defaultPath(dirs))) {
        head->database = AppDatabase::open(dirs, registry.secureStorePtr());
        if (QCoreApplication::arguments().contains(coldStartFlag)) {
            head->openedAtEpochMs = std::make_shared<std::atomic<qint64>>(-1);
            auto opening = head->database->runRaw<void>({}, [at = head->openedAtEpochMs](SqliteConnection&) {
                at->store(QDateTime::currentMSecsSinceEpoch());
            });
            Q_UNUSED(opening);
        }
        // The rooms list's first rows are read while the window is built, before the session
        // is known; they wait for the watches that want them.
        head->database->readStartLists();
    }
    // The font database lists the system's fonts on its first use, and the app's own are read
    // from their files as they are added: both would otherwise be on this thread, before the
    // window shows. It is safe on any thread; a use here meanwhile waits.
    head->fontList = QtConcurrent::run([] {
        QFontDatabase::families();
        addAppFonts();
    });
    return head;
}

QUrl App::homePage() {
    return QUrl(moduleRoot + QStringLiteral("/Zeltavo/Main.qml"));
}

void App::prepareEngine(QQmlEngine& engine) {
    // Qt 6.4 does not search the module root by default; later versions do, hence the check.
    if (!engine.importPathList().contains(moduleRoot))
        engine.addImportPath(moduleRoot);
}

App* App::run(QQuickView& view, PlatformRegistry& registry, std::shared_ptr<Head> head) {
    if (!registry.isComplete())
        throw Error(QStringLiteral("platform services missing"));
    // Only before the first engine: a second run in the same process (tests) keeps the style.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    registerAppFonts();
    prepareEngine(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    auto* app = new App(view, registry, head ? std::move(head) : begin(registry));
    // Which thread draws is known from the empty frames drawn while the keychain is read.
    const std::shared_ptr<std::atomic<bool>> ownThread = app->_drawsOnOwnThread;
    QObject::connect(
        &view, &QQuickWindow::beforeRendering, &view,
        [ownThread, ui = view.thread()] { ownThread->store(QThread::currentThread() != ui); },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    // The root view's types load on the engine's loader thread while the keychain is read;
    // setSource then finds them loaded. The warm-up's file goes first: boot makes it just before.
    app->_preloads.push_back(
        new QQmlComponent(view.engine(), drawingWarmup, QQmlComponent::Asynchronous, app));
    app->_preloads.push_back(new QQmlComponent(view.engine(), homePage(), QQmlComponent::Asynchronous, app));
    app->_preloads.push_back(new QQmlComponent(view.engine(),
                                               QUrl(moduleRoot + QStringLiteral("/Zeltavo/RoomsScreen.qml")),
                                               QQmlComponent::Asynchronous, app));
    auto booting = app->boot();
    Q_UNUSED(booting);
    return app;
}

App::App(QQuickView& view, PlatformRegistry& registry, std::shared_ptr<Head> head)
    : QObject(&view), _view(view), _registry(registry), _head(std::move(head)) {
    if (QCoreApplication::arguments().contains(coldStartFlag))
        _coldStart = std::make_unique<ColdStart>();
}

App::~App() {
    // A start still held goes on (and finds its repository gone): nothing waits on it for ever.
    if (_startGate)
        _startGate->complete(true);
}

QCoro::Task<> App::boot() {
    const QPointer<App> self(this);
    // The head keeps the store the read runs on until the read is done.
    const std::shared_ptr<Head> head = _head;
    auto loading = std::move(head->session);
    std::optional<Session> session = co_await std::move(loading);
    if (!self)
        co_return;
    _head.reset();
    if (_coldStart) {
        _coldStart->openedAtEpochMs = head->openedAtEpochMs;
        _coldStart->keychain = _coldStart->lap(_coldStart->mark);
    }

    try {
        auto initialising = MlsBridge::init();
        co_await std::move(initialising);
    } catch (const std::exception&) {
        // the MLS service tries once more on first use
    }
    if (!self)
        co_return;
    if (_coldStart)
        _coldStart->mlsInit = _coldStart->lap(_coldStart->mark);

    const bool signedIn = session.has_value();
    if (!signedIn && head->database)
        head->database->dropStartLists();
    ProvidersOptions options;
    options.initialSession = std::move(session);
    options.prefs = _registry.preferencesPtr();
    options.secureStore = _registry.secureStorePtr();
    options.directories = _registry.directoriesPtr();
    options.database = head->database;
    // The sync and the realtime connection begin on the main thread; the first frame goes first.
    _startGate = std::make_shared<PhoenixCompletion<bool>>();
    options.startGate = _startGate;
    auto* providers = new Providers(std::move(options), this);
    // Before the rooms query: its report times the database's first job, queued ahead of it.
    if (_coldStart)
        reportWhenRoomsReady(providers);
    // The rooms list's first query runs on the database thread while the root view loads here.
    if (signedIn)
        providers->rooms();
    if (signedIn && QCoreApplication::arguments().contains(firstFrameFlag))
        reportFirstFrame(providers);
    co_await NextTurn{};
    if (!self)
        co_return;
    _providers = providers;
    _navigator = new Navigator(this);
    _navigator->setWindow(&_view);
    RootController::Hooks rootHooks;
    rootHooks.deepLinks = _registry.deepLinksPtr();
    rootHooks.qrScanner = _registry.qrScannerPtr();
    rootHooks.clipboard = _registry.clipboardPtr();
    rootHooks.fileLauncher = _registry.fileLauncherPtr();
    rootHooks.photoLibrary = _registry.photoLibraryPtr();
    rootHooks.downloadDirectory = _registry.downloadDirectory();
    rootHooks.photoPicker = _registry.photoPickerPtr();
    rootHooks.imagePicker = _registry.imagePickerPtr();
    rootHooks.filePicker = _registry.filePickerPtr();
    rootHooks.exportSaveDialog = _registry.exportSaveDialogPtr();
    _root = new RootController(*_providers, *_navigator, std::move(rootHooks), this);
    _lifecycle = new AppLifecycle(this);
    _lifecycle->follow(&_view);
    _root->setLifecycle(_lifecycle);
    connect(_lifecycle, &AppLifecycle::paused, _root, &RootController::paused);
    connect(_lifecycle, &AppLifecycle::resumed, _root, &RootController::resumed);
    if (_coldStart)
        _coldStart->container = _coldStart->lap(_coldStart->mark);

    if (signedIn)
        loadFontsOnRenderThread(_view, roomsListFonts());
    warmUpDrawing();
    _view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(_root)}});
    _view.setSource(homePage());
    qDeleteAll(_preloads);
    _preloads.clear();
    if (_coldStart)
        _coldStart->rootView = _coldStart->lap(_coldStart->mark);
    _root->initialise();
    releaseStartAfterFirstFrame();
    emit started();
}

void App::warmUpDrawing() {
    // Drawn on this thread (the software renderer, or a driver without threaded drawing), the
    // frame would only hold the loading up.
    if (!_drawsOnOwnThread->load())
        return;
    // Compiled already, as the first of the preloads.
    QQmlComponent kinds(_view.engine(), drawingWarmup);
    QVariantList fonts;
    for (const QFont& font : roomsListFonts())
        fonts.push_back(font);
    const std::unique_ptr<QObject> made(kinds.createWithInitialProperties(
        {{QStringLiteral("tint"), _view.color()}, {QStringLiteral("fonts"), fonts}}));
    auto* warmup = qobject_cast<QQuickItem*>(made.get());
    if (!warmup)
        return;
    warmup->setParentItem(_view.contentItem());
    makeBlankIconPixel(warmup);
    // Synchronised at once rather than after the platform's update delay. The frame then renders
    // while setSource loads the root view here, and the items are gone before the next one.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&_view, &request);
}

void App::releaseStartAfterFirstFrame() {
    // The first frame synchronised from now on shows the root view: the warm-up's frame may still
    // be drawing. Both signals come on the render thread; the release is queued to this one.
    const std::shared_ptr<PhoenixCompletion<bool>> gate = _startGate;
    connect(
        &_view, &QQuickWindow::afterSynchronizing, this,
        [this, gate] {
            connect(
                &_view, &QQuickWindow::frameSwapped, this, [gate] { gate->complete(true); },
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    QTimer::singleShot(startHoldLimitMs, this, [gate] { gate->complete(true); });
}

void App::reportWhenRoomsReady(Providers* providers) {
    // The database's first job waits for the file to be opened and brought up to date; it reads
    // the clock on the database thread, which does not wait for the root view to load. A head
    // start's first job ran before this one, which then only says that it has.
    ColdStart& c = *_coldStart;
    c.databaseFrom = c.clock.elapsed();
    const QElapsedTimer clock = c.clock;
    auto opening =
        providers->db()->runRaw<qint64>({}, [clock](SqliteConnection&) { return clock.elapsed(); });
    const QPointer<App> self(this);
    [](QPointer<App> self, QCoro::Task<qint64> opening) -> QCoro::Task<> {
        qint64 openedAt = co_await std::move(opening);
        if (!self)
            co_return;
        ColdStart& c = *self->_coldStart;
        // On this clock: a file opened before the clock started was open from its start.
        if (c.openedAtEpochMs && c.openedAtEpochMs->load() >= 0)
            openedAt = std::max<qint64>(0, c.openedAtEpochMs->load() - c.runAtEpochMs);
        c.openedAt = openedAt;
        self->printColdStartWhenComplete();
    }(self, std::move(opening));
    // Followed from now on: the rows may reach the model before the job's answer reaches here.
    RoomsModel* rooms = providers->rooms();
    connect(
        rooms, &QAbstractItemModel::rowsAboutToBeInserted, this,
        [this] { _coldStart->rowsAt = _coldStart->clock.elapsed(); }, Qt::SingleShotConnection);
    connect(
        rooms, &RowListModelBase::rowsApplied, this,
        [this, rooms] {
            _coldStart->filledAt = _coldStart->clock.elapsed();
            _coldStart->rooms = rooms->rowCount();
            printColdStartWhenComplete();
        },
        Qt::SingleShotConnection);
}

void App::printColdStartWhenComplete() {
    const ColdStart& c = *_coldStart;
    if (c.openedAt < 0 || c.filledAt < 0)
        return;
    // No rows: nothing was inserted, and the query ran until the model was filled.
    const qint64 rowsAt = c.rowsAt < 0 ? c.filledAt : c.rowsAt;
    // Opened before the container existed: no wait for it, and the query ran from then on.
    const qint64 usableAt = std::max(c.openedAt, c.databaseFrom);
    std::printf("{\"run_at_epoch_ms\":%lld,\"keychain_ms\":%lld,\"mls_init_ms\":%lld,"
                "\"container_ms\":%lld,\"root_view_ms\":%lld,\"database_open_ms\":%lld,"
                "\"rooms_query_ms\":%lld,\"models_filled_ms\":%lld,\"rooms\":%d}\n",
                c.runAtEpochMs, c.keychain, c.mlsInit, c.container, c.rootView, usableAt - c.databaseFrom,
                rowsAt - usableAt, c.filledAt - rowsAt, c.rooms);
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

void App::reportFirstFrame(Providers* providers) {
    RoomsModel* rooms = providers->rooms();
    const auto frameAt = std::make_shared<std::atomic<qint64>>(0);
    const auto waitForFrame = [this, frameAt] {
        // The first frame synchronised after the rows arrived shows them (a frame already being
        // drawn does not). Both signals come on the render thread: read the clock there, report
        // from the UI thread.
        const auto direct = static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection);
        connect(
            &_view, &QQuickWindow::afterSynchronizing, this,
            [this, frameAt, direct] {
                connect(
                    &_view, &QQuickWindow::frameSwapped, this,
                    [this, frameAt] {
                        frameAt->store(QDateTime::currentMSecsSinceEpoch());
                        QMetaObject::invokeMethod(this, [frameAt] {
                            QTimer::singleShot(firstFrameSettleMs, QCoreApplication::instance(), [frameAt] {
                                std::printf("{\"first_frame_at_epoch_ms\":%lld,\"rss_kb\":%lld}\n",
                                            frameAt->load(), residentKb());
                                std::fflush(stdout);
                                QCoreApplication::exit(0);
                            });
                        });
                    },
                    direct);
            },
            direct);
    };
    if (rooms->count() > 0) {
        waitForFrame();
        return;
    }
    auto pending = std::make_shared<QMetaObject::Connection>();
    *pending = connect(rooms, &RowListModelBase::rowsApplied, this, [rooms, pending, waitForFrame] {
        if (rooms->count() == 0)
            return;
        QObject::disconnect(*pending);
        waitForFrame();
    });
}

} // namespace zeltavo
