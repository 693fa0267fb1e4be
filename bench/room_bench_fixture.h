#pragma once

// The room screen's benchmarks: a fresh app state holding one open room of two members, the page
// pushes of the room screen and of a bare list, and the scroll from the newest row to the oldest.

#include "data/db/app_database.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "frame_timing.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace zeltavo::bench {

inline const Session benchMe(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                             QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                             QStringLiteral("token"));
inline const QString benchAnn = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString benchRoomId = QStringLiteral("11111111-1111-4111-8111-111111111111");

// Mina (signed in) and Ann in one open room, both having read up to `lastReadSeq`. The caller
// stores the messages, then calls openRoot(), as the app starts over a filled database.
struct TwoMemberRoom {
    TwoMemberRoom(const QString& name, int lastReadSeq) {
        ProvidersOptions options;
        options.initialSession = benchMe;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.prefs->setBool(QStringLiteral("push_prompted"), true);
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        Room room;
        room.id = benchRoomId;
        room.name = name;
        room.encryptionMode = QStringLiteral("plain");
        room.myLastReadSeq = lastReadSeq;
        test::runTask(providers->db()->upsertRoom(room.toCompanion()));
        for (const QString& user : {benchMe.userId(), benchAnn}) {
            Member member;
            member.roomId = benchRoomId;
            member.userId = user;
            member.nickname = user == benchAnn ? QStringLiteral("Ann") : QStringLiteral("Mina");
            member.lastReadSeq = lastReadSeq;
            test::runTask(providers->db()->upsertMember(member.toCompanion()));
        }
    }
    ~TwoMemberRoom() { test::runTask(providers->shutdown()); }

    void openRoot() {
        root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
    }

    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> root;
};

// Steps from the newest row (at the bottom) up to the oldest loaded one, one frame per step.
inline std::vector<double> scrollToOldest(QQuickView& view, QQuickItem* list, qreal step) {
    std::vector<double> frames;
    while (!list->property("atYBeginning").toBool() && frames.size() < 20000) {
        list->setProperty("contentY", list->property("contentY").toReal() - step);
        QMetaObject::invokeMethod(list, "returnToBounds");
        frames.push_back(nextFrameMs(view));
    }
    return frames;
}

// A page made from a component compiled before (a push in the running app), shown in `view`.
struct Pusher {
    Pusher(QQuickView& v, const QUrl& url, const QByteArray& data = {}) : view(v), component(v.engine()) {
        if (data.isEmpty())
            component.loadUrl(url);
        else
            component.setData(data, url);
    }
    void push(const QVariantMap& properties) {
        page = component.createWithInitialProperties(properties);
        view.setContent(QUrl(), &component, page);
    }
    void pop() {
        view.setContent(QUrl(), nullptr, nullptr);
        delete page.data(); // unless the view took it down already
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QQuickView& view;
    QQmlComponent component;
    QPointer<QObject> page;
};

// The room screen's view (the app's engine) and a bare list's view, both shown at the same size.
struct ShownViews {
    ShownViews() {
        App::prepareEngine(*realView.engine());
        for (QQuickView* view : {&realView, &bareView}) {
            view->setResizeMode(QQuickView::SizeRootObjectToView);
            view->resize(400, 720);
            view->show();
        }
    }
    QQuickView realView;
    QQuickView bareView;
};

// The room screen's page beside a bare list's page (given as QML), each in its own view.
struct RoomAgainstBare : ShownViews {
    RoomAgainstBare(const QUrl& bareUrl, const QByteArray& bareQml)
        : roomPage(realView, QUrl(App::homePage().toString().replace(QStringLiteral("Main.qml"),
                                                                     QStringLiteral("RoomScreen.qml")))),
          barePage(bareView, bareUrl, bareQml) {}

    bool ready() const { return roomPage.component.isReady() && barePage.component.isReady(); }
    QString errors() const { return roomPage.component.errorString() + barePage.component.errorString(); }
    void pushRoom(const TwoMemberRoom& room) {
        roomPage.push({{QStringLiteral("controller"), QVariant::fromValue(room.root.get())},
                       {QStringLiteral("roomId"), benchRoomId}});
    }

    Pusher roomPage;
    Pusher barePage;
};

} // namespace zeltavo::bench
