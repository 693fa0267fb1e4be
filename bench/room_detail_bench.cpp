// The room details page with 100 members and 50 joins waiting at the door against a bare
// ListView of 150 two-line rows, in one run and alternating: from pushing the page to its first
// frame, then a fixed scroll step per frame, each step timed from the move to the frame that
// shows it. Each side first opens in a new window and engine (the first open of a run: types
// loaded, the window's first frame), then again in a window that stays, after a warm-up open
// (every later open in the running program, whose root view keeps its compiled pages), five times
// a round, the sides alternating. Before each such open both sides wait 250 ms, as a person pauses
// before a tap: straight after another open, a page comes up in about half the time (caches and
// the renderer still warm), which the side opened second would otherwise get. Then a burst of
// member updates, counting the verified-ids requests it starts and how many run at once (each
// answer takes 5 ms, as a round through the MLS worker would). Run under a (virtual) display:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/room_detail_bench

#include "core/l10n/app_locale.h"
#include "core/l10n/catalog_object.h"
#include "core/theme/z_theme.h"
#include "features/room_details/room_detail_controller.h"
#include "features/shell/app.h"
#include "frame_timing.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using namespace std::chrono_literals;

namespace {

constexpr int memberCount = 100;
constexpr int waitingCount = 50;
constexpr int rowCount = memberCount + waitingCount;
constexpr qreal scrollStep = 24;
constexpr int framesPerRound = 240;
constexpr int rounds = 4;
// Warm opens of each side per round, alternating: one open's time swings with the machine's load,
// so the warm medians take many.
constexpr int warmOpensPerRound = 5;
constexpr int burst = 50;

Member member(int i) {
    Member m;
    m.roomId = QStringLiteral("r");
    m.userId = QStringLiteral("user-%1").arg(i, 3, 10, QLatin1Char('0'));
    m.nickname = QStringLiteral("Member number %1").arg(i);
    m.bio = QStringLiteral("A short line about member %1").arg(i);
    m.role = i == 0 ? QStringLiteral("owner") : QStringLiteral("member");
    return m;
}

// The page's data: a secret room, its members and the joins at the door.
struct Data {
    Data() {
        Room r;
        r.id = QStringLiteral("r");
        r.name = QStringLiteral("A big room");
        r.encryptionMode = QStringLiteral("mls10");
        room->setValue(r);
        QList<Member> rows;
        for (int i = 0; i < memberCount; ++i)
            rows.append(member(i));
        members->applyRows(rows);
        for (int i = 0; i < waitingCount; ++i)
            waiting.append(QJsonObject{{"id", QStringLiteral("j%1").arg(i)},
                                       {"nickname", QStringLiteral("Joiner number %1").arg(i)}});
    }
    // A controller over the data whose verified-ids answers take 5 ms.
    std::unique_ptr<RoomDetailController> controller() {
        auto screen = std::make_unique<RoomDetailController>();
        RoomDetailController::Hooks hooks;
        hooks.verifiedIds = [this](QString) -> QCoro::Task<QSet<QString>> {
            maxInFlight = std::max(maxInFlight, ++inFlight);
            ++requests;
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(5ms);
            co_await timer;
            --inFlight;
            co_return QSet<QString>{QStringLiteral("user-001")};
        };
        screen->setHooks(hooks);
        screen->useStreams({room, members, invites, QStringLiteral("user-000"), &catalog});
        screen->setJoinsForTesting(waiting, {});
        return screen;
    }
    AppLocalizations catalog = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    CatalogObject catalogObject{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
    std::shared_ptr<RoomStream> room = std::make_shared<RoomStream>();
    std::shared_ptr<MembersModel> members = std::make_shared<MembersModel>();
    std::shared_ptr<MyInvitesModel> invites = std::make_shared<MyInvitesModel>();
    QList<QJsonObject> waiting;
    int inFlight = 0;
    int maxInFlight = 0;
    int requests = 0;
};

const QByteArray pageQml = R"(import QtQuick
import Zeltavo
RoomDetailScreen { width: 440; height: 800 })";

const QByteArray bareList = R"(import QtQuick
ListView {
    objectName: "bareList"
    width: 440; height: 800
    model: 150
    delegate: Item {
        width: ListView.view.width
        height: 66
        Rectangle { x: 32; y: 14; width: 38; height: 38; radius: 12; color: "#e0e0e0" }
        Column {
            x: 82; y: 12; width: parent.width - 110
            Text { width: parent.width; text: "Member number " + index; font.pixelSize: 16; elide: Text.ElideRight }
            Text { width: parent.width; text: "A short line about member " + index
                   font.pixelSize: 12; color: "gray"; elide: Text.ElideRight }
        }
    }
})";

// Creates the view's content and waits for the list of 150 rows and the frame that shows it.
ViewRun runView(QQuickView& view, const QByteArray& qml, const char* listName, const QVariantMap& initial) {
    return timeList(
        view,
        [&] {
            auto* component = new QQmlComponent(view.engine(), &view);
            component->setData(qml, QUrl(QStringLiteral("qrc:/bench/View.qml")));
            view.setContent(QUrl(), component, component->createWithInitialProperties(initial));
        },
        listName, rowCount,
        [](QQuickView& v, QQuickItem* list) { return scrollWrapping(v, list, scrollStep, framesPerRound); });
}

// A view that stays over the rounds, with its content made and dropped each time.
struct KeptView {
    explicit KeptView(bool appEngine) {
        if (appEngine)
            App::prepareEngine(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(440, 800);
        view.show();
    }
    // From creating the content to the frame that shows the list's rows; `shown` sees the content
    // before it goes.
    double open(const QByteArray& qml, const char* listName, const QVariantMap& initial,
                const std::function<void(QQuickItem*)>& shown = {}) {
        runFor(std::chrono::milliseconds(250));
        const double ms =
            timeList(
                view,
                [&] {
                    component = std::make_unique<QQmlComponent>(view.engine());
                    component->setData(qml, QUrl(QStringLiteral("qrc:/bench/View.qml")));
                    view.setContent(QUrl(), component.get(), component->createWithInitialProperties(initial));
                },
                listName, rowCount, [](QQuickView&, QQuickItem*) { return std::vector<double>(); })
                .firstFrameMs;
        if (shown)
            shown(view.rootObject());
        delete view.rootObject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        component.reset();
        return ms;
    }
    QQuickView view;
    std::unique_ptr<QQmlComponent> component;
};

// The visual descendant of `item` of that objectName: a list's rows are its visual children only.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item || item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// The items that make up the list row holding `inner` (the row's own root included).
int itemsInRow(QQuickItem* list, QQuickItem* inner) {
    QQuickItem* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
    QQuickItem* row = inner;
    while (row && row->parentItem() != content)
        row = row->parentItem();
    if (!row)
        return 0;
    int count = 0;
    std::vector<QQuickItem*> open{row};
    while (!open.empty()) {
        QQuickItem* item = open.back();
        open.pop_back();
        ++count;
        const QList<QQuickItem*> children = item->childItems();
        open.insert(open.end(), children.begin(), children.end());
    }
    return count;
}

void BM_RoomDetailAgainstBareList(benchmark::State& state) {
    std::vector<double> real, bare, realFirst, bareFirst, realWarm, bareWarm;
    int burstRequests = 0;
    int burstMaxInFlight = 0;
    int detailRowItems = 0;
    int bareRowItems = 0;
    KeptView keptReal(true);
    KeptView keptBare(false);
    const auto openReal = [&] {
        Data data;
        const std::unique_ptr<RoomDetailController> screen = data.controller();
        const double ms =
            keptReal.open(pageQml, "roomDetailList",
                          {{QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&data.catalogObject)},
                           {QStringLiteral("screen"), QVariant::fromValue<QObject*>(screen.get())}},
                          [&](QQuickItem* root) {
                              detailRowItems = itemsInRow(findItem(root, QStringLiteral("roomDetailList")),
                                                          findItem(root, QStringLiteral("memberRow_1")));
                          });
        waitFor([&] { return data.inFlight == 0; });
        return ms;
    };
    openReal();
    keptBare.open(bareList, "bareList", {}, [&](QQuickItem* root) {
        const QList<QQuickItem*> rows = root->property("contentItem").value<QQuickItem*>()->childItems();
        bareRowItems = rows.isEmpty() ? 0 : itemsInRow(root, rows.first());
    });
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            {
                Data data;
                const std::unique_ptr<RoomDetailController> screen = data.controller();
                QQuickView view;
                App::prepareEngine(*view.engine());
                view.setResizeMode(QQuickView::SizeRootObjectToView);
                view.resize(440, 800);
                view.show();
                runView(view, pageQml, "roomDetailList",
                        {{QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&data.catalogObject)},
                         {QStringLiteral("screen"), QVariant::fromValue<QObject*>(screen.get())}})
                    .addTo(realFirst, real);

                // A burst of member updates, one per turn of the loop, while answers take 5 ms.
                waitFor([&] { return data.inFlight == 0; });
                const int before = data.requests;
                data.maxInFlight = 0;
                for (int i = 0; i < burst; ++i) {
                    Member changed = member(i % memberCount);
                    changed.bio = QStringLiteral("Changed %1").arg(i);
                    QList<Member> rows = data.members->rows();
                    rows[i % memberCount] = changed;
                    data.members->applyRows(rows);
                    QCoreApplication::processEvents();
                }
                waitFor([&] { return data.inFlight == 0; });
                burstRequests = std::max(burstRequests, data.requests - before);
                burstMaxInFlight = std::max(burstMaxInFlight, data.maxInFlight);
            }
            {
                QQuickView view;
                view.setResizeMode(QQuickView::SizeRootObjectToView);
                view.resize(440, 800);
                view.show();
                runView(view, bareList, "bareList", {}).addTo(bareFirst, bare);
            }
            for (int i = 0; i < warmOpensPerRound; ++i) {
                realWarm.push_back(openReal());
                bareWarm.push_back(keptBare.open(bareList, "bareList", {}));
            }
        }
        state.SetIterationTime(1);
    }
    reportAgainstBare(state, "detail", realFirst, bareFirst, real, bare);
    const auto ms = [](double v) { return benchmark::Counter(v); };
    state.counters["detail_first_frame_ratio"] = ms(percentileRatio(realFirst, bareFirst, 0.5));
    state.counters["detail_warm_first_frame_ms"] = ms(percentile(realWarm, 0.5));
    state.counters["bare_warm_first_frame_ms"] = ms(percentile(bareWarm, 0.5));
    // The middle half of the warm opens, for the spread.
    state.counters["detail_warm_p25_ms"] = ms(percentile(realWarm, 0.25));
    state.counters["detail_warm_p75_ms"] = ms(percentile(realWarm, 0.75));
    state.counters["bare_warm_p25_ms"] = ms(percentile(bareWarm, 0.25));
    state.counters["bare_warm_p75_ms"] = ms(percentile(bareWarm, 0.75));
    state.counters["warm_first_frame_ratio"] = ms(percentileRatio(realWarm, bareWarm, 0.5));
    state.counters["detail_items_per_member_row"] = ms(detailRowItems);
    state.counters["bare_items_per_row"] = ms(bareRowItems);
    state.counters["burst_updates"] = ms(burst);
    state.counters["burst_verified_requests"] = ms(burstRequests);
    state.counters["burst_max_in_flight"] = ms(burstMaxInFlight);
}

} // namespace

BENCHMARK(BM_RoomDetailAgainstBareList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runScreenBenchmarks(argc, argv);
}
