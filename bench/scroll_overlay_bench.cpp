// The scroll overlay's cost per scroll step: a bottom-up ListView of 300 rows moved by a fixed
// step, alone and with the overlay over it (which reads the visible range and recomputes its
// geometry at every step), each step laid out and drawn. Run under a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/scroll_overlay_bench

#include "core/l10n/catalog_object.h"
#include "core/theme/z_theme.h"
#include "features/conversation/scroll_overlay_controller.h"
#include "features/shell/app.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QStandardItemModel>
#include <benchmark/benchmark.h>

#include <memory>

using namespace zeltavo;

namespace {

const char* sceneQml(bool overlay) {
    return overlay ? R"(import QtQuick
import Zeltavo
Item {
    property QtObject rows: null
    property QtObject english: null
    ListView {
        id: list
        objectName: "list"
        anchors.fill: parent
        verticalLayoutDirection: ListView.BottomToTop
        model: parent.rows
        delegate: Text { width: ListView.view.width; height: 40; text: model.title }
    }
    RoomScrollOverlay { anchors.fill: list; list: list; catalog: parent.english }
})"
                   : R"(import QtQuick
Item {
    property QtObject rows: null
    property QtObject english: null
    ListView {
        objectName: "list"
        anchors.fill: parent
        verticalLayoutDirection: ListView.BottomToTop
        model: parent.rows
        delegate: Text { width: ListView.view.width; height: 40; text: model.title }
    }
})";
}

void scrollSteps(benchmark::State& state) {
    const bool withOverlay = state.range(0) != 0;
    QStandardItemModel rows;
    rows.setItemRoleNames({{Qt::DisplayRole, "title"}, {Qt::UserRole, "time"}, {Qt::UserRole + 1, "seq"}});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 300; ++i) {
        auto* row = new QStandardItem(QStringLiteral("Message %1").arg(i));
        row->setData(now.addSecs(-600LL * i), Qt::UserRole);
        row->setData(qint64(300 - i), Qt::UserRole + 1);
        rows.appendRow(row);
    }
    CatalogObject english(lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en"))));
    QQuickView view;
    App::prepareEngine(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(sceneQml(withOverlay), QUrl(QStringLiteral("qrc:/bench/Scene.qml")));
    std::unique_ptr<QObject> scene(
        component.isReady()
            ? component.createWithInitialProperties({{"rows", QVariant::fromValue<QObject*>(&rows)},
                                                     {"english", QVariant::fromValue<QObject*>(&english)}})
            : nullptr);
    if (!scene) {
        state.SkipWithError("the scene did not load");
        return;
    }
    view.setContent(QUrl(), &component, scene.get());
    view.resize(360, 600);
    view.show();
    auto* list = scene->findChild<QQuickItem*>(QStringLiteral("list"));
    QCoreApplication::processEvents();

    // From the newest row up to the oldest and back, 24 pixels a step; each step drawn.
    double step = -24;
    for (auto _ : state) {
        const double y = list->property("contentY").toDouble() + step;
        list->setProperty("contentY", y);
        QMetaObject::invokeMethod(list, "returnToBounds");
        if (list->property("atYBeginning").toBool() || list->property("atYEnd").toBool())
            step = -step;
        view.grabWindow(); // lays out and draws the frame
    }
}

} // namespace

BENCHMARK(scrollSteps)->ArgName("overlay")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    registerAppFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
