/*
 * Compares pictures of the rooms' QML views with their references, in light and in dark. Each test
 * builds a scene from a name, a QML fragment and a frame size, adds a ready check from withCatalog
 * where views need the catalog, and hands it to expectBothModes. The check finds objects by
 * objectName, so the names in the QML and those given to withCatalog must agree. It uses the
 * fixture's catalog by address, so a scene must not outlive its test.
 */
#include "core/l10n/catalog_object.h"
#include "core/quiz.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

// The search goes through the whole object tree below the frame and gives null when nothing has
// that name, which the ready check treats as not ready yet.
QObject* named(QQuickItem* frame, const char* name) {
    return frame->findChild<QObject*>(QString::fromLatin1(name));
}

// The rooms screens' views on fixed data, with the English catalog, in light and dark.
class RoomsScreenshots : public ::testing::Test {
protected:
    // Gives the views named in `names` the catalog; opens the popup `popup` (when given) and
    // holds once it is open.
    std::function<bool(QQuickItem*)> withCatalog(std::vector<const char*> names,
                                                 const char* popup = nullptr) {
        // The list of names is copied into the check, but the strings themselves and popup stay
        // plain pointers, so pass string literals.
        return [this, names, popup](QQuickItem* frame) {
            for (const char* name : names) {
                QObject* view = named(frame, name);
                if (!view)
                    return false;
                // A view that already holds a catalog is left alone, so calling the check again
                // does not set the property twice.
                if (!view->property("catalog").value<QObject*>())
                    view->setProperty("catalog", QVariant::fromValue<QObject*>(&catalog));
            }
            if (!popup)
                return true;
            QObject* sheet = named(frame, popup);
            if (!sheet)
                return false;
            // open is invoked only while the sheet is not visible, so a repeated check does not
            // restart an opening under way. The answer comes from opened, not from visible.
            if (!sheet->property("visible").toBool())
                QMetaObject::invokeMethod(sheet, "open");
            return sheet->property("opened").toBool();
        };
    }
    // Both comparisons are expectations, not assertions, so a light mismatch does not hide the
    // dark result.
    void expectBothModes(const ScreenshotScene& scene) {
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }

    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
};

TEST_F(RoomsScreenshots, EmptyState) {
    expectBothModes({"rooms_empty_state",
                     R"(RoomsEmptyState { objectName: "empty"; width: 344; height: 360 })", QSize(360, 376),
                     withCatalog({"empty"})});
    expectBothModes(
        {"rooms_empty_state_invite",
         R"(RoomsEmptyState { objectName: "empty"; width: 344; height: 420; inviteCode: "abcd2345" })",
         QSize(360, 436), withCatalog({"empty"})});
}

TEST_F(RoomsScreenshots, RoomsWithKnockingRows) {
    const QByteArray qml = R"(Column {
        width: 344
        RoomTile { width: parent.width; name: "Book club"; preview: "Mina: See you at eight"
                   timeText: "9:41 AM"; badge: "3" }
        ZDivider { x: 62; width: parent.width - 62 }
        RoomTile { width: parent.width; name: "Otto, Sora 🦊"; preview: "You: Photo"
                   timeText: "Yesterday"; badge: "99+" }
        ZDivider { x: 62; width: parent.width - 62 }
        RoomTile { width: parent.width; name: "Garden plot"; preview: "No messages yet" }
        ZDivider { x: 62; width: parent.width - 62 }
        KnockingTile { width: parent.width; title: "Climbing Tuesdays"
                       note: "Not open yet — it opens automatically once the inviter's phone checks in" }
        ZDivider { x: 62; width: parent.width - 62 }
        KnockingTile { width: parent.width; title: "Invited chat"; closed: true
                       note: "The door didn't open · Knock again" }
    })";
    expectBothModes({"rooms_list_knocking", qml, QSize(360, 380)});
}

TEST_F(RoomsScreenshots, JoinSheetWithAQuiz) {
    // codeText gets a whole link with the quiz in its fragment, not a bare code. The 32 key bytes
    // are constant, so the input is the same on each run.
    const QString link =
        QStringLiteral("https://example.invalid/r/abcd2345") +
        QuizFragment{QByteArray(32, '\x07'), QStringLiteral("What was the name of our first café?")}.encode();
    // The question is written here again and not taken from the link, so change both together.
    const QByteArray qml = QStringLiteral(R"(ZBottomSheet {
        objectName: "sheet"
        ZSheetBody {
            JoinRoomForm {
                objectName: "form"
                codeText: "%1"
                quizPresent: true
                quizQuestion: "What was the name of our first café?"
                answerError: "quizAnswerMissing"
            }
        }
    })")
                               .arg(link)
                               .toUtf8();
    // The catalog goes to the form inside the sheet, while the sheet itself is what gets opened.
    expectBothModes({"rooms_join_sheet_quiz", qml, QSize(360, 560), withCatalog({"form"}, "sheet")});
}

TEST_F(RoomsScreenshots, CreateSheet) {
    const QByteArray qml = R"(ZBottomSheet {
        objectName: "sheet"
        ZSheetBody {
            CreateRoomForm { objectName: "form" }
        }
    })";
    expectBothModes({"rooms_create_sheet", qml, QSize(360, 300), withCatalog({"form"}, "sheet")});
}

} // namespace
