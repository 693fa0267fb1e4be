// The text helpers as the QML views reach them: the singleton of the module Zeltavo.

#include "features/shell/app.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>

#include <memory>

using namespace zeltavo;

TEST(DisplayText, keepsKoreanWordsWholeFromQml) {
    QQmlEngine engine;
    App::prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(import QtQml
import Zeltavo
QtObject { property string kept: DisplayText.keepWords("안녕 hi") })",
                      QUrl(QStringLiteral("qrc:/probe/Probe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    ASSERT_NE(probe, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(probe->property("kept").toString(), QString::fromUtf16(u"안\u2060녕 hi"));
}
