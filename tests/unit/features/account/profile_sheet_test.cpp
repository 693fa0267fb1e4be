// The profile sheet's save on the app's container against the in-process test server: the
// picked photo goes first, then only the fields that changed, then one room sync, and each
// failing request keeps the sheet open with its text and what was typed.
#include "answering_photo_picker.h"
#include "container_on_fixture.h"
#include "core/l10n/app_localizations.h"
#include "features/account/profile_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "spine_fixture.h"

#include <QImage>
#include <QSignalSpy>

namespace zeltavo::test {
namespace {

using Kind = TestServer::ProfileRequestKind;

// Each test gets a signed-in account with one shared room, a root controller on the real providers
// and a picker that gives prepared answers. open() makes the sheet under test, and requests()
// shows what reached the server.
class ProfileSheetTest : public SpineFixture {
protected:
    void SetUp() override {
        SpineFixture::SetUp();
        // The accounts, the room and the membership are set up on the server before start(), so
        // they are already there when the client first syncs.
        me = storyAccount(QStringLiteral("Mina"));
        const Session peer = storyAccount(QStringLiteral("Ode"));
        roomId = server->createRoom(peer.userId(), QStringLiteral("Lunch"));
        server->addMember(roomId, me.userId());
        start(me);
        RootController::Hooks hooks;
        hooks.importLinkBackup = RootController::importerNotAvailable();
        // The test keeps its own share of the picker, so it can set the next answer while the root
        // controller uses the same object.
        hooks.photoPicker = picker;
        root = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        runTask(providers->repoStarted());
        // Waits until the first sync has stored this account's member row. The later check of that
        // row then sees an update to it and not its first arrival.
        ASSERT_TRUE(waitUntil([&] { return myRow().has_value(); }));
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        photo = root_.filePath(QStringLiteral("me.png"));
        ASSERT_TRUE(picture.save(photo));
    }
    void TearDown() override {
        // The sheet holds a plain pointer to the root, and the root refers to the providers of the
        // base fixture, so they go in this order, before the base tears down.
        sheet.reset();
        root.reset();
        SpineFixture::TearDown();
    }
    ProfileController& open() {
        // A new sheet starts from the session's current values, and the new spy counts from zero,
        // so one test can open several in turn. The spy is attached before setRoot, so no close
        // request is missed.
        sheet = std::make_unique<ProfileController>();
        closes = std::make_unique<QSignalSpy>(sheet.get(), &ProfileController::closeRequested);
        sheet->setRoot(root.get());
        return *sheet;
    }
    ::testing::AssertionResult pick() {
        // The answer has to be ready before changePhoto() asks for it. The path arrives
        // asynchronously, which is why the result is waited for.
        picker->answer(photo);
        sheet->changePhoto();
        if (!waitUntil([&] { return !sheet->pickedPath().isEmpty(); }))
            return ::testing::AssertionFailure() << "nothing picked";
        return ::testing::AssertionSuccess();
    }
    bool settled() {
        // A save and a photo action have separate flags, and both must be down. A save that had
        // nothing to do passes at once.
        return waitUntil([&] { return !sheet->saving() && !sheet->photoBusy(); }, std::chrono::seconds(20));
    }
    // Reads the local database and not the server, so a match shows that the data was synced. The
    // same person can have a row in each room, hence both conditions.
    std::optional<Member> myRow() {
        for (const Member& m : runTask(providers->db()->allMembers()))
            if (m.roomId == roomId && m.userId == me.userId())
                return m;
        return std::nullopt;
    }
    QList<TestServer::ProfileRequest> requests() const { return server->profileRequests(); }

    Session me{QString(), QString(), QString(), QString()};
    QString roomId;
    QTemporaryDir root_;
    QString photo;
    std::shared_ptr<AnsweringPhotoPicker> picker = std::make_shared<AnsweringPhotoPicker>();
    Navigator navigator;
    NavigatorDouble screens{navigator};
    std::unique_ptr<RootController> root;
    std::unique_ptr<ProfileController> sheet;
    std::unique_ptr<QSignalSpy> closes;
};

// The close request is the last step of a save, so once it has been seen, the requests, the
// session and the member rows can all be checked without further waiting.
TEST_F(ProfileSheetTest, SavingSendsThePickedPhotoFirstThenOnlyTheChangedBioThenSyncsTheRooms) {
    ProfileController& s = open();
    EXPECT_EQ(s.nickname(), QStringLiteral("Mina"));
    EXPECT_EQ(s.bio(), QString());
    ASSERT_TRUE(pick());
    // Trimmed, this is the nickname the account already has, so it must not be sent. The bio below
    // is trimmed too, but differs from the empty one and goes out as "reading".
    s.setNickname(QStringLiteral("  Mina "));
    s.setBio(QStringLiteral(" reading "));
    s.save();
    EXPECT_TRUE(s.saving());
    ASSERT_TRUE(waitUntil([&] { return closes->size() == 1; }, std::chrono::seconds(20)))
        << s.errorKey().toStdString();

    const QList<TestServer::ProfileRequest> seen = requests();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].kind, Kind::avatarUpload);
    EXPECT_EQ(seen[1].kind, Kind::update);
    // The body is compared as a whole, so an extra key such as an unchanged nickname would fail
    // here.
    EXPECT_EQ(seen[1].body, (QJsonObject{{"bio", "reading"}})) << "the nickname did not change";
    ASSERT_TRUE(session()->avatarUrl().has_value());
    EXPECT_EQ(session()->bio(), QStringLiteral("reading"));
    EXPECT_EQ(s.pickedPath(), QString());
    // The room sync before closing brought the new profile to this computer's member rows.
    const std::optional<Member> row = myRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->bio, QStringLiteral("reading"));
    EXPECT_EQ(row->avatarUrl, session()->avatarUrl());
}

TEST_F(ProfileSheetTest, WhatASaveSendsForTheFieldsAsTyped) {
    // Gives the account a bio for the cases to keep or clear. This is a request as well, so the
    // count is taken after it.
    runTask(notifier().updateProfile(std::nullopt, QStringLiteral("at lunch")));
    const int before = int(requests().size());
    struct Case {
        const char* name;
        QString nickname;
        QString bio;
        bool closes;
        std::optional<QJsonObject> sent; // none: no request
    };
    // The cases run in order on one account and build on each other. The third clears the bio, so
    // in the fourth an empty bio is unchanged and the nickname goes out alone.
    const Case cases[] = {
        {"a blank nickname does nothing", QStringLiteral("   "), QStringLiteral("x"), false, std::nullopt},
        {"unchanged once trimmed closes at once", QStringLiteral(" Mina "), QStringLiteral("at lunch  "),
         true, std::nullopt},
        {"a cleared bio is sent empty, alone", QStringLiteral("Mina"), QString(), true,
         QJsonObject{{"bio", ""}}},
        {"a new nickname alone", QStringLiteral("Mina K"), QString(), true,
         QJsonObject{{"nickname", "Mina K"}}},
    };
    int expectedRequests = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileController& s = open();
        s.setNickname(c.nickname);
        s.setBio(c.bio);
        s.save();
        ASSERT_TRUE(settled());
        if (c.closes) {
            ASSERT_TRUE(waitUntil([&] { return closes->size() == 1; }));
        }
        // For the blank nickname this must still be zero after the sheet has settled: the save did
        // nothing, showed no error and left the sheet open.
        EXPECT_EQ(closes->size(), c.closes ? 1 : 0);
        EXPECT_EQ(s.errorKey(), QString());
        if (c.sent) {
            ++expectedRequests;
            ASSERT_EQ(requests().size(), expectedRequests);
            EXPECT_EQ(requests().last().body, *c.sent);
        }
        // Also runs for the cases that send nothing, where the total must not have moved.
        EXPECT_EQ(requests().size(), expectedRequests);
    }
    EXPECT_EQ(session()->nickname(), QStringLiteral("Mina K"));
    // The bio was sent as an empty string, yet the session holds none and not an empty text.
    EXPECT_EQ(session()->bio(), std::nullopt);
}

TEST_F(ProfileSheetTest, AFailedPhotoUploadStopsTheSaveAndKeepsThePicture) {
    ProfileController& s = open();
    ASSERT_TRUE(pick());
    const QString picked = s.pickedPath();
    s.setBio(QStringLiteral("reading"));
    // The failure applies to the save below; the later confirmPhoto() goes through without it
    // being lifted here.
    server->failProfileRequests(Kind::avatarUpload);
    s.save();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("photoUploadFailed"));
    EXPECT_EQ(s.pickedPath(), picked);
    EXPECT_EQ(closes->size(), 0);
    // The refused upload is recorded too, so one request means that the save stopped there and
    // never sent the bio.
    ASSERT_EQ(requests().size(), 1);
    EXPECT_EQ(requests().first().kind, Kind::avatarUpload) << "neither nickname nor bio sent";
    EXPECT_EQ(s.bio(), QStringLiteral("reading"));

    // Confirmed again on its own: the photo goes, the error with it.
    s.confirmPhoto();
    // Confirming the photo alone raises its own flag, not the one for saving.
    EXPECT_TRUE(s.photoBusy());
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QString());
    EXPECT_EQ(s.pickedPath(), QString());
    ASSERT_TRUE(waitUntil([&] { return s.avatarUrl().size() > 0; }));
    EXPECT_EQ(closes->size(), 0) << "a photo alone does not close the sheet";
}

TEST_F(ProfileSheetTest, AFailedUpdateOrRemovalKeepsTheSheetWithWhatWasTyped) {
    // The account needs a photo first, or there would be nothing to remove.
    runTask(notifier().setAvatar(photo, QStringLiteral("image/png")));
    ProfileController& s = open();
    ASSERT_FALSE(s.avatarUrl().isEmpty());

    server->failProfileRequests(Kind::avatarDelete);
    s.removePhoto();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("photoRemoveFailed"));
    EXPECT_FALSE(s.avatarUrl().isEmpty());

    server->failProfileRequests(Kind::update);
    s.setNickname(QStringLiteral("Mina K"));
    s.save();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("saveFailed"));
    EXPECT_EQ(s.nickname(), QStringLiteral("Mina K"));
    EXPECT_EQ(closes->size(), 0);
    // The typed nickname stays in the sheet, but the session changes only once the server has
    // accepted it.
    EXPECT_EQ(session()->nickname(), QStringLiteral("Mina"));

    s.removePhoto();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QString());
    ASSERT_TRUE(waitUntil([&] { return s.avatarUrl().isEmpty(); }));
    // The nickname typed before the failed save is still in the field, so saving again sends it
    // without retyping.
    s.save();
    ASSERT_TRUE(waitUntil([&] { return closes->size() == 1; }));
    EXPECT_EQ(session()->nickname(), QStringLiteral("Mina K"));
}

TEST_F(ProfileSheetTest, ACancelledPickChangesNothingAndACancelledPhotoIsDropped) {
    ProfileController& s = open();
    picker->answer(std::nullopt);
    s.changePhoto();
    // A cancelled pick leaves no trace in the sheet, so the picker's own count is the sign that it
    // was asked and has answered.
    ASSERT_TRUE(waitUntil([&] { return picker->picks() == 1; }));
    EXPECT_EQ(s.pickedPath(), QString());
    ASSERT_TRUE(pick());
    s.cancelPhoto();
    EXPECT_EQ(s.pickedPath(), QString());
    // With the photo dropped and no field changed, the save has nothing to send and closes the
    // sheet without a request.
    s.save();
    ASSERT_TRUE(waitUntil([&] { return closes->size() == 1; }));
    EXPECT_TRUE(requests().isEmpty());
}

} // namespace
} // namespace zeltavo::test
