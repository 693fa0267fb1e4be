#include "app.h"
#include "features/shell/root_controller.h"

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zeltavo;

namespace {

// An engine set up as the host's window sets up its own: what a screen test starts from.
class QmlModuleTest : public ::testing::Test {
protected:
    QmlModuleTest() { App::prepareEngine(engine); }

    static QString errorsOf(const QQmlComponent& component) {
        QStringList lines;
        for (const QQmlError& e : component.errors())
            lines << e.toString();
        return lines.join(QLatin1Char('\n'));
    }

    // Compiles QML written outside the module, as a screen test or another module would write it.
    std::unique_ptr<QObject> createFrom(const QByteArray& source) {
        QQmlComponent component(&engine);
        component.setData(source, QUrl(QStringLiteral("qrc:/probe/Probe.qml")));
        return create(component);
    }

    std::unique_ptr<QObject> create(QQmlComponent& component) {
        std::unique_ptr<QObject> object(component.create());
        EXPECT_NE(object, nullptr) << errorsOf(component).toStdString();
        return object;
    }

    QQmlEngine engine;
};

} // namespace

TEST_F(QmlModuleTest, HomePageShowsTheProductNameWhetherLoadedByUrlOrByType) {
    const struct {
        const char* how;
        std::function<std::unique_ptr<QObject>()> load;
    } cases[] = {
        {"the host's url",
         [&] {
             QQmlComponent component(&engine, App::homePage());
             return create(component);
         }},
        {"type Main of the module", [&] { return createFrom("import Zeltavo\nMain {}\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::unique_ptr<QObject> page = c.load();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), QStringLiteral("homePage"));
        auto* label = page->findChild<QObject*>(QStringLiteral("productName"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString(), QStringLiteral("Zeltavo"));
    }
}

TEST_F(QmlModuleTest, ControllerRegisteredInCppIsCreatableFromQml) {
    const std::unique_ptr<QObject> object = createFrom("import Zeltavo\nRootController {}\n");
    auto* controller = qobject_cast<RootController*>(object.get());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->title(), QStringLiteral("Zeltavo"));
    EXPECT_EQ(object->property("title").toString(), QStringLiteral("Zeltavo"));
}

// Every screen of every feature resolves its imports and types; qmlcachegen only warns about those.
TEST_F(QmlModuleTest, EveryQmlFileOfTheModuleCompiles) {
    int files = 0;
    QDirIterator it(QStringLiteral(":/qt/qml/Zeltavo"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        SCOPED_TRACE(path.toStdString());
        ++files;
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + path));
        EXPECT_EQ(component.status(), QQmlComponent::Ready) << errorsOf(component).toStdString();
    }
    EXPECT_GE(files, 1);
}
