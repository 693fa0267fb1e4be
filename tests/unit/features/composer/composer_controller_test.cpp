/*
 * Drives the composer controller through an offline container, with a scripted sender and scripted
 * pickers in place of the network and the platform dialogs. A test arranges drafts, text, a reply
 * or a sticker, runs an action to its end or holds it halfway, and then compares the sender's log,
 * the snack bars and what is left in the composer. The log is written before a call waits or
 * fails, so it shows the order of attempts, not of successes. Room drafts are shared by the whole
 * process and are cleared for each new fixture. Most behaviour is laid out in tables whose rows
 * each get a fixture of their own.
 */
#include "core/config.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/composer/attachment_rules.h"
#include "features/composer/composer_controller.h"
#include "features/composer/room_drafts.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "heic_sample.h"
#include "offline_container.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"
#include "scripted_pickers.h"

#include <QAbstractItemModelTester>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

const Session mina(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                   QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                   QStringLiteral("token"));
const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");

// A sender that logs every call in order and fails or holds the calls the test names. Keys:
// "image:<file name>", "file:<name>", "text:<text>", "sticker:<id>".
class ScriptedSender final : public ComposerSender {
public:
    // One line per attempted call, starting with the same key that the two members below use.
    QStringList log;
    // A call whose key is in here throws after it has been logged.
    QSet<QString> failing;
    // The timers belong to the test and must live until the held call has gone on.
    std::map<QString, QTimer*> held; // a call waits until its timer fires

    // Logs the file's name without its folder, then the size and the id. The id comes last so that
    // withoutIds() can cut it off: "image:a.png 4x3 id=..." becomes "image:a.png 4x3".
    QCoro::Task<> sendImage(QString, QString path, int width, int height, QString clientMsgId) override {
        const QString key = QStringLiteral("image:") + path.section(QLatin1Char('/'), -1);
        log.append(key + QStringLiteral(" %1x%2 id=%3").arg(width).arg(height).arg(clientMsgId));
        // QCoro tasks start at once, so the step has already run up to its timer or its error
        // here. The co_await below is what brings the error out to the composer.
        auto waiting = step(key);
        co_await std::move(waiting);
    }
    QCoro::Task<> sendFile(QString, QString, QString clientMsgId, QString mime, QString name,
                           qint64 size) override {
        const QString key = QStringLiteral("file:") + name;
        log.append(key + QStringLiteral(" %1 %2 id=%3").arg(mime).arg(size).arg(clientMsgId));
        auto waiting = step(key);
        co_await std::move(waiting);
    }
    QCoro::Task<> sendText(QString, QString text, std::optional<qint64> replyTo) override {
        const QString key = QStringLiteral("text:") + text;
        // The reply is logged when there is one, so a text without a target leaves just its key.
        log.append(key + (replyTo ? QStringLiteral(" reply=%1").arg(*replyTo) : QString()));
        auto waiting = step(key);
        co_await std::move(waiting);
    }
    QCoro::Task<> sendSticker(QString, QString setId, QString stickerId) override {
        const QString key = QStringLiteral("sticker:") + stickerId;
        log.append(key + QStringLiteral(" set=") + setId);
        auto waiting = step(key);
        co_await std::move(waiting);
    }

private:
    // Waits first and looks for a failure second, so a call that is both held and failing fails at
    // the moment its timer fires. Tests use this to change the composer between the sending and
    // the failure.
    QCoro::Task<> step(QString key) {
        if (const auto it = held.find(key); it != held.end()) {
            QTimer* gate = it->second;
            // Waits for the next timeout. One that fired before this point would be missed, so
            // tests start the timer after the call has been logged or the batch begun.
            auto opening = qCoro(gate, &QTimer::timeout);
            co_await std::move(opening);
        }
        if (failing.contains(key))
            throw Error(QStringLiteral("refused"));
    }
};

// A complete composer on an offline container. It is a plain struct rather than a gtest fixture,
// so a table test can build a new one for each row.
struct ComposerFixture : test::OfflineContainer {
    ComposerFixture() : OfflineContainer(mina) {
        // The drafts are static, so without this one row's text could turn up in the next.
        RoomDrafts::clearAll();
        composer = std::make_unique<ComposerController>();
        ComposerController::Hooks hooks;
        // Reads the member at the time of the call, so a test can swap or remove the sender after
        // the composer has been built.
        hooks.sender = [this] { return sender; };
        hooks.imagePicker = imagePicker;
        hooks.filePicker = filePicker;
        // Converted pictures land in the test's own folder, where leftovers can be looked for.
        hooks.temporaryDir = dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(hooks.temporaryDir);
        composer->setHooksForTesting(std::move(hooks));
        composer->setRoot(root.get());
        composer->setRoomId(roomId);
        // Snack bars are collected from the navigator, not from the composer, so they still arrive
        // once the composer is gone.
        QObject::connect(&navigator, &Navigator::snackRequested,
                         [this](const QString& t) { snacks.append(t); });
    }
    // The composer goes first, while the sender, the pickers and the root it was given still
    // exist.
    ~ComposerFixture() { composer.reset(); }
    const AppLocalizations& l() const { return providers->locale().catalog(); }

    // A small picture file; `shade` makes its bytes differ from the others'.
    QString picture(const QString& name, int shade = 0, QSize size = QSize(4, 3)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(shade, 100, 200));
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }
    // Makes a file of the given size without writing its content, which keeps files at the byte
    // limit cheap. The bytes read as zeros, so it is not a picture whatever its name says, and an
    // existing file of that name is overwritten.
    QString file(const QString& name, qint64 size = 10) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.resize(size);
        return path;
    }
    // Adds the pictures and insists that none was dropped. Two equal pictures in the list would
    // fail here rather than confuse the test later.
    void holdDrafts(const QStringList& paths) {
        runTask(composer->addPickedImages(paths, imageDraftLimit));
        ASSERT_EQ(composer->imageDraftCount(), paths.size());
    }
    QStringList draftNames() const {
        QStringList names;
        for (const ImageDraft& d : composer->imageDrafts())
            names.append(d.path.section(QLatin1Char('/'), -1));
        return names;
    }

    std::shared_ptr<ScriptedSender> sender = std::make_shared<ScriptedSender>();
    std::shared_ptr<test::ScriptedImagePicker> imagePicker = std::make_shared<test::ScriptedImagePicker>();
    std::shared_ptr<test::ScriptedFilePicker> filePicker = std::make_shared<test::ScriptedFilePicker>();
    std::unique_ptr<ComposerController> composer;
    QStringList snacks;
};

// ---- the send batch

struct SendCase {
    const char* name;
    std::function<void(ComposerFixture&)> arrange;
    QStringList failing;
    // The calls in order, with each image's id replaced by "id" for brevity when it is the draft's.
    QStringList calls;
    QString textAfter;
    QStringList draftsAfter;
    bool fileDraftAfter = false;
    // A function, because the texts come from a fixture's catalog and the table is built before
    // there is a fixture.
    std::function<QStringList(const AppLocalizations&)> snacks;
    // The sticker still previewed after the batch, or no value when the preview is gone.
    std::optional<QString> stickerAfter;
    std::optional<qint64> replyAfter;
};

// Keeps what stands before " id=" and leaves calls without an id as they are. Ids differ from run
// to run, so they cannot stand in the table; the test compares them with the drafts separately.
QStringList withoutIds(const QStringList& calls) {
    QStringList out;
    for (QString c : calls)
        out.append(c.section(QStringLiteral(" id="), 0, 0));
    return out;
}

TEST(ComposerSendTest, BatchesGoInOrderAndFailuresComeBack) {
    const auto none = [](const AppLocalizations&) { return QStringList(); };
    const std::vector<SendCase> cases = {
        {"only spaces do nothing and stay",
         [](ComposerFixture& f) { f.composer->setText(QStringLiteral("   ")); },
         {},
         {},
         QStringLiteral("   "),
         {},
         false,
         none,
         std::nullopt,
         std::nullopt},
        {"a text goes with its reply target, which then clears",
         [](ComposerFixture& f) {
             // The blanks around the text are trimmed and the line break inside it stays: "
             // hello\nthere " goes out as "hello\nthere".
             f.composer->setText(QStringLiteral("  hello\nthere "));
             f.composer->setReplyTo(7, QStringLiteral("quoted"));
         },
         {},
         {QStringLiteral("text:hello\nthere reply=7")},
         QString(),
         {},
         false,
         none,
         std::nullopt,
         std::nullopt},
        {"images alone keep the reply target",
         [](ComposerFixture& f) {
             f.holdDrafts({f.picture("a.png", 1)});
             // Images carry no reply, so target 7 waits for the next text.
             f.composer->setReplyTo(7, QStringLiteral("quoted"));
         },
         {},
         {QStringLiteral("image:a.png 4x3")},
         QString(),
         {},
         false,
         none,
         std::nullopt,
         7},
        {"the second of three fails: it alone comes back, the count reads 1 of 3",
         [](ComposerFixture& f) {
             // The three shades keep the pictures from being duplicates. The failure of b does not
             // stop c, and the snack bar counts one failed out of three.
             f.holdDrafts({f.picture("a.png", 1), f.picture("b.png", 2), f.picture("c.png", 3)});
         },
         {QStringLiteral("image:b.png")},
         {QStringLiteral("image:a.png 4x3"), QStringLiteral("image:b.png 4x3"),
          QStringLiteral("image:c.png 4x3")},
         QString(),
         {QStringLiteral("b.png")},
         false,
         [](const AppLocalizations& l) { return QStringList{l.imageSendPartialFailed(1, 3)}; },
         std::nullopt,
         std::nullopt},
        {"two of two failing is a partial failure, not the single one",
         [](ComposerFixture& f) {
             // The single-image message depends on how many were sent, not on how many failed, so
             // two out of two still reads as a count.
             f.holdDrafts({f.picture("a.png", 1), f.picture("b.png", 2)});
         },
         {QStringLiteral("image:a.png"), QStringLiteral("image:b.png")},
         {QStringLiteral("image:a.png 4x3"), QStringLiteral("image:b.png 4x3")},
         QString(),
         {QStringLiteral("a.png"), QStringLiteral("b.png")},
         false,
         [](const AppLocalizations& l) { return QStringList{l.imageSendPartialFailed(2, 2)}; },
         std::nullopt,
         std::nullopt},
        {"one image failing says so",
         [](ComposerFixture& f) { f.holdDrafts({f.picture("a.png", 1)}); },
         {QStringLiteral("image:a.png")},
         {QStringLiteral("image:a.png 4x3")},
         QString(),
         {QStringLiteral("a.png")},
         false,
         [](const AppLocalizations& l) { return QStringList{l.imageSendFailed()}; },
         std::nullopt,
         std::nullopt},
        {"a draft whose file stopped being a picture fails before any upload",
         [](ComposerFixture& f) {
             f.holdDrafts({f.picture("broken.png")});
             // The picture was valid when picked and is now 40 zero bytes. It is read again on
             // sending, so the failure comes before the sender is called and the log stays empty.
             f.file("broken.png", 40); // overwritten after it was picked
         },
         {},
         {},
         QString(),
         {QStringLiteral("broken.png")},
         false,
         [](const AppLocalizations& l) { return QStringList{l.imageSendFailed()}; },
         std::nullopt,
         std::nullopt},
        {"images and file first, then the text, then the sticker",
         [](ComposerFixture& f) {
             runTask(f.composer->addPickedFile(f.file("notes.pdf", 12)));
             f.composer->setText(QStringLiteral("see"));
             // The sticker is arranged together with a file and a text so that the log can show
             // all three in their fixed order.
             f.composer->previewStickerPick(QStringLiteral("cats"), QStringLiteral("wave"),
                                            QStringLiteral("Wave"));
         },
         {},
         {QStringLiteral("file:notes.pdf application/pdf 12"), QStringLiteral("text:see"),
          QStringLiteral("sticker:wave set=cats")},
         QString(),
         {},
         false,
         none,
         std::nullopt,
         std::nullopt},
        {"a failed file comes back with its snack bar; the text still goes",
         [](ComposerFixture& f) {
             runTask(f.composer->addPickedFile(f.file("notes.pdf", 12)));
             // The text does not depend on the attachment: it goes out although the file before it
             // failed.
             f.composer->setText(QStringLiteral("see"));
         },
         {QStringLiteral("file:notes.pdf")},
         {QStringLiteral("file:notes.pdf application/pdf 12"), QStringLiteral("text:see")},
         QString(),
         {},
         true,
         [](const AppLocalizations& l) { return QStringList{l.fileSendFailed()}; },
         std::nullopt,
         std::nullopt},
        {"a failed sticker is previewed again",
         [](ComposerFixture& f) {
             // In a batch a failed sticker returns to the preview. Sent alone from the preview it
             // does not, as a later test shows.
             f.composer->previewStickerPick(QStringLiteral("cats"), QStringLiteral("wave"),
                                            QStringLiteral("Wave"));
         },
         {QStringLiteral("sticker:wave")},
         {QStringLiteral("sticker:wave set=cats")},
         QString(),
         {},
         false,
         none,
         QStringLiteral("wave"),
         std::nullopt},
        {"a text that was not queued comes back with its reply target, and its sticker is not sent",
         [](ComposerFixture& f) {
             f.composer->setText(QStringLiteral("keep me"));
             f.composer->setReplyTo(4, QStringLiteral("quoted"));
             // The sticker comes after the text, so a failed text ends the batch before it. It
             // stays in the preview and leaves no line in the log.
             f.composer->previewStickerPick(QStringLiteral("cats"), QStringLiteral("wave"),
                                            QStringLiteral("Wave"));
         },
         {QStringLiteral("text:keep me")},
         {QStringLiteral("text:keep me reply=4")},
         QStringLiteral("keep me"),
         {},
         false,
         none,
         QStringLiteral("wave"),
         4},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerFixture f;
        // Placed after the fixture has cleared the drafts and before the send, to see whether
        // sending removes it.
        RoomDrafts::keep(roomId, QStringLiteral("draft"));
        c.arrange(f);
        // Copied now, because sending takes the drafts out of the composer and their ids are
        // needed for comparison.
        const QList<ImageDraft> before = f.composer->imageDrafts();
        f.sender->failing = QSet<QString>(c.failing.begin(), c.failing.end());
        QSignalSpy scrolled(f.composer.get(), &ComposerController::scrollToLatestRequested);
        runTask(f.composer->send());

        EXPECT_EQ(withoutIds(f.sender->log), c.calls);
        EXPECT_EQ(f.composer->text(), c.textAfter);
        EXPECT_EQ(f.draftNames(), c.draftsAfter);
        EXPECT_EQ(f.composer->hasFileDraft(), c.fileDraftAfter);
        EXPECT_EQ(f.snacks, c.snacks(f.l()));
        EXPECT_EQ(f.composer->stickerId(), c.stickerAfter.value_or(QString()));
        EXPECT_EQ(f.composer->replyToSeq(), c.replyAfter);
        EXPECT_FALSE(f.composer->sendingImage());
        // Something to send: the draft entry goes and the list scrolls to its newest item.
        const bool sent = !c.calls.isEmpty() || !before.isEmpty();
        EXPECT_EQ(RoomDrafts::peek(roomId).has_value(), !sent);
        EXPECT_EQ(scrolled.size(), sent ? 1 : 0);
        // Images go under their drafts' ids, and a draft that comes back keeps its id.
        for (const ImageDraft& d : before) {
            const QString name = d.path.section(QLatin1Char('/'), -1);
            for (const QString& call : f.sender->log) {
                // The space after the name ends the match at the full file name. A picture that
                // failed before its upload has no line here and is covered by the loop below.
                if (call.startsWith(QStringLiteral("image:") + name + QLatin1Char(' '))) {
                    EXPECT_TRUE(call.endsWith(QStringLiteral("id=") + d.clientMsgId)) << call.toStdString();
                }
            }
            for (const ImageDraft& back : f.composer->imageDrafts()) {
                if (back.path == d.path) {
                    // Keeping the id means that a second attempt goes out under the same one as
                    // the first.
                    EXPECT_EQ(back.clientMsgId, d.clientMsgId);
                }
            }
        }
    }
}

TEST(ComposerSendTest, ASecondBatchGoesWhileTheFirstUploads) {
    ComposerFixture f;
    QTimer gate;
    gate.setSingleShot(true);
    // Holds the first picture alone. The second batch has other keys and passes straight through.
    f.sender->held[QStringLiteral("image:a.png")] = &gate;
    f.holdDrafts({f.picture("a.png", 1)});
    f.composer->setText(QStringLiteral("first"));
    QSignalSpy sending(f.composer.get(), &ComposerController::sendingChanged);
    auto firstBatch = f.composer->send();
    // The batch is left running, and the log line shows that it has reached the upload.
    ASSERT_TRUE(waitUntil([&] { return f.sender->log.size() == 1; }));
    EXPECT_TRUE(f.composer->sendingImage());
    // The field is emptied when the batch starts, not when it ends, so the user can type the next
    // message.
    EXPECT_EQ(f.composer->text(), QString());
    // The draft buttons are inert while it uploads.
    runTask(f.composer->addPickedImages({f.picture("b.png", 2)}, imageDraftLimit));
    f.composer->clearDrafts();
    // The new photo was accepted and survived the clearing, so it is what the second batch will
    // carry.
    EXPECT_EQ(f.composer->imageDraftCount(), 1);

    f.composer->setText(QStringLiteral("second"));
    runTask(f.composer->send());
    // The first batch's text is not here yet. It waits for its own image, so the second text
    // overtakes it.
    EXPECT_EQ(withoutIds(f.sender->log),
              (QStringList{QStringLiteral("image:a.png 4x3"), QStringLiteral("image:b.png 4x3"),
                           QStringLiteral("text:second")}));
    EXPECT_TRUE(f.composer->sendingImage()); // the first batch still runs

    // Fires on the next turn of the event loop, which runTask() below keeps turning until the
    // batch ends.
    gate.start(0);
    runTask(std::move(firstBatch));
    EXPECT_EQ(f.sender->log.last(), QStringLiteral("text:first"));
    EXPECT_FALSE(f.composer->sendingImage());
}

TEST(ComposerSendTest, AFailureAfterTheScreenWentStillShowsAndChangesNothing) {
    ComposerFixture f;
    QTimer gate;
    gate.setSingleShot(true);
    f.sender->held[QStringLiteral("image:a.png")] = &gate;
    f.sender->failing = {QStringLiteral("image:a.png")};
    f.holdDrafts({f.picture("a.png", 1)});
    auto batch = f.composer->send();
    ASSERT_TRUE(waitUntil([&] { return f.sender->log.size() == 1; }));
    // The screen goes while the upload is held. From here on the batch has to finish without its
    // composer, and the message reaches the user through the navigator.
    f.composer.reset();
    gate.start(0);
    runTask(std::move(batch));
    EXPECT_EQ(f.snacks, QStringList{f.l().imageSendFailed()});
}

TEST(ComposerSendTest, AFailedTextGoesBeforeWhatWasTypedSinceAndKeepsANewerReply) {
    ComposerFixture f;
    QTimer gate;
    gate.setSingleShot(true);
    f.sender->held[QStringLiteral("text:lost")] = &gate;
    f.sender->failing = {QStringLiteral("text:lost")};
    f.composer->setText(QStringLiteral("lost"));
    f.composer->setReplyTo(3, QStringLiteral("three"));
    // Nothing has to be read from disk for a text, so the batch has taken the text and the reply
    // when this returns. What is set next counts as typed since.
    auto batch = f.composer->send();
    f.composer->setText(QStringLiteral("typed since"));
    f.composer->setReplyTo(9, QStringLiteral("nine"));
    gate.start(0);
    runTask(std::move(batch));
    // The lost text goes first with a line break between the two, so neither is overwritten.
    EXPECT_EQ(f.composer->text(), QStringLiteral("lost\ntyped since"));
    // Reply 9 was chosen after the send, so the failed text does not bring its own target 3 back
    // over it.
    EXPECT_EQ(f.composer->replyToSeq(), 9);
}

TEST(ComposerSendTest, TappingThePreviewSendsTheStickerAloneAndNeverRestoresIt) {
    ComposerFixture f;
    // The failure is what matters here: the preview stays empty afterwards, unlike in a batch.
    f.sender->failing = {QStringLiteral("sticker:wave")};
    f.composer->setText(QStringLiteral("stays"));
    f.composer->previewStickerPick(QStringLiteral("cats"), QStringLiteral("wave"), QStringLiteral("Wave"));
    QSignalSpy scrolled(f.composer.get(), &ComposerController::scrollToLatestRequested);
    runTask(f.composer->sendSticker());
    EXPECT_EQ(f.sender->log, QStringList{QStringLiteral("sticker:wave set=cats")});
    EXPECT_FALSE(f.composer->hasSticker());
    EXPECT_EQ(f.composer->text(), QStringLiteral("stays"));
    // The list scrolls although the sticker was refused.
    EXPECT_EQ(scrolled.size(), 1);
}

TEST(ComposerSendTest, WithoutARepositoryNothingIsCleared) {
    ComposerFixture f;
    // The hook now returns no sender, so the send gives up before it takes the text from the
    // field.
    f.sender = nullptr;
    f.composer->setText(QStringLiteral("waiting"));
    runTask(f.composer->send());
    EXPECT_EQ(f.composer->text(), QStringLiteral("waiting"));
}

// ---- keys

TEST(ComposerKeysTest, EnterSendsShiftEnterBreaksTheLine) {
    // One key press on the text "hello", five characters long. When the composer does not handle a
    // key, it is left to the text field, and no caret is expected.
    struct Case {
        const char* name;
        int key;
        int modifiers;
        bool repeat;
        int selStart, selEnd;
        bool handled;
        QString textAfter;
        bool sent;
        std::optional<int> caret;
    };
    // At caret 2 the break gives "he\nllo" with the caret after it, at 3. A selection from 4 back
    // to 1 is put in order first, so "ell" is replaced and the caret lands at 2. Positions of -1,
    // or 9 in a text of five, are refused and change nothing.
    const std::vector<Case> cases = {
        {"Enter sends", Qt::Key_Return, 0, false, 5, 5, true, QString(), true, std::nullopt},
        {"the keypad's Enter sends", Qt::Key_Enter, Qt::KeypadModifier, false, 5, 5, true, QString(), true,
         std::nullopt},
        {"a repeat is the field's", Qt::Key_Return, 0, true, 5, 5, false, QStringLiteral("hello"), false,
         std::nullopt},
        {"another key is the field's", Qt::Key_A, 0, false, 5, 5, false, QStringLiteral("hello"), false,
         std::nullopt},
        {"Shift+Enter at the caret", Qt::Key_Return, Qt::ShiftModifier, false, 2, 2, true,
         QStringLiteral("he\nllo"), false, 3},
        {"Shift+Enter replaces the selection, either way round", Qt::Key_Return, Qt::ShiftModifier, false, 4,
         1, true, QStringLiteral("h\no"), false, 2},
        {"Shift+Enter without a valid selection is the field's", Qt::Key_Return, Qt::ShiftModifier, false, -1,
         -1, false, QStringLiteral("hello"), false, std::nullopt},
        {"Shift+Enter past the end is the field's", Qt::Key_Return, Qt::ShiftModifier, false, 2, 9, false,
         QStringLiteral("hello"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerFixture f;
        f.composer->setText(QStringLiteral("hello"));
        QSignalSpy focus(f.composer.get(), &ComposerController::focusFieldRequested);
        QSignalSpy caret(f.composer.get(), &ComposerController::caretRequested);
        EXPECT_EQ(f.composer->handleKey(c.key, c.modifiers, c.repeat, c.selStart, c.selEnd), c.handled);
        // Handling the key starts the send without waiting for it, so the log is given time to
        // fill.
        ASSERT_TRUE(waitUntil([&] { return f.sender->log.size() == (c.sent ? 1 : 0); }));
        EXPECT_EQ(f.composer->text(), c.textAfter);
        // Sending keeps the focus in the field.
        EXPECT_EQ(focus.size() == 1 && focus.at(0).at(0).toBool(), c.sent);
        EXPECT_EQ(caret.isEmpty() ? std::nullopt : std::optional<int>(caret.at(0).at(0).toInt()), c.caret);
    }
}

// Opening the panel takes the focus from the field and closing it by the button gives it back.
// Focusing the field closes the panel, so the two are not active together.
TEST(ComposerKeysTest, TheStickerPanelAndTheFieldTakeTurnsWithTheFocus) {
    ComposerFixture f;
    QSignalSpy focus(f.composer.get(), &ComposerController::focusFieldRequested);
    f.composer->toggleStickerPanel();
    EXPECT_TRUE(f.composer->stickerPanelOpen());
    ASSERT_EQ(focus.size(), 1);
    EXPECT_FALSE(focus.at(0).at(0).toBool());
    // Picking stickers replaces the preview; the panel stays.
    f.composer->previewStickerPick(QStringLiteral("cats"), QStringLiteral("wave"), QStringLiteral("Wave"));
    f.composer->previewStickerPick(QStringLiteral("cats"), QStringLiteral("nap"), QStringLiteral("Nap"));
    EXPECT_EQ(f.composer->stickerId(), QStringLiteral("nap"));
    EXPECT_TRUE(f.composer->stickerPanelOpen());
    f.composer->fieldFocused();
    EXPECT_FALSE(f.composer->stickerPanelOpen());
    f.composer->toggleStickerPanel();
    f.composer->toggleStickerPanel();
    EXPECT_FALSE(f.composer->stickerPanelOpen());
    // The last of the two toggles closed the panel, so the last request is the one that returns
    // the focus.
    EXPECT_TRUE(focus.last().at(0).toBool());
}

// ---- attachments

TEST(ComposerAttachmentsTest, PickedFilesBecomeDraftsByTheirType) {
    // One file chosen in the file dialog. When it is refused, the mime type and the draft name
    // stay empty and photos already held are kept.
    struct Case {
        const char* name;
        QString fileName;
        qint64 size;
        bool imagesHeld; // two photos already held
        std::function<QStringList(const AppLocalizations&)> snacks;
        QString fileDraftName; // empty: no file draft
        QString mime;
        int imagesAfter;
    };
    const auto none = [](const AppLocalizations&) { return QStringList(); };
    const std::vector<Case> cases = {
        {"an upper-case .PDF", QStringLiteral("Report.PDF"), 100, false, none, QStringLiteral("Report.pdf"),
         QStringLiteral("application/pdf"), 0},
        {"a name without a dot", QStringLiteral("README"), 100, false,
         [](const AppLocalizations& l) { return QStringList{l.fileTypeUnsupported()}; }, QString(), QString(),
         0},
        {"an unknown extension", QStringLiteral("run.exe"), 100, false,
         [](const AppLocalizations& l) { return QStringList{l.fileTypeUnsupported()}; }, QString(), QString(),
         0},
        {"at the limit", QStringLiteral("big.zip"), attachmentByteLimit, false, none,
         QStringLiteral("big.zip"), QStringLiteral("application/zip"), 0},
        {"one byte over the limit", QStringLiteral("big.zip"), attachmentByteLimit + 1, false,
         [](const AppLocalizations& l) { return QStringList{l.fileTooLarge()}; }, QString(), QString(), 0},
        {"a file replaces held photos and says how many", QStringLiteral("sheet.xlsx"), 100, true,
         [](const AppLocalizations& l) { return QStringList{l.photoDraftsReplacedByFile(2)}; },
         QStringLiteral("sheet.xlsx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"), 0},
        {"a name with path-like and control characters", QStringLiteral("a:b\u0007c.txt"), 5, false, none,
         QStringLiteral("a b c.txt"), QStringLiteral("text/plain"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerFixture f;
        if (c.imagesHeld)
            f.holdDrafts({f.picture("a.png", 1), f.picture("b.png", 2)});
        // The content is zeros whatever the extension, so the type these rows expect comes from
        // the name.
        const QString path = f.file(c.fileName, c.size);
        runTask(f.composer->addPickedFile(path));
        EXPECT_EQ(f.snacks, c.snacks(f.l()));
        EXPECT_EQ(f.composer->fileDraftName(), c.fileDraftName);
        // A refused file must leave the two held photos alone, while an accepted one replaces
        // them.
        EXPECT_EQ(f.composer->imageDraftCount(),
                  c.imagesAfter + (c.imagesHeld && c.fileDraftName.isEmpty() ? 2 : 0));
        if (!c.fileDraftName.isEmpty()) {
            ASSERT_TRUE(f.composer->fileDraft());
            EXPECT_EQ(f.composer->fileDraft()->mime, c.mime);
            EXPECT_EQ(f.composer->fileDraft()->size, c.size);
            // Just the shown name is cleaned up. The path stays as picked, since it has to open
            // the real file.
            EXPECT_EQ(f.composer->fileDraft()->path, path);
            EXPECT_FALSE(f.composer->fileDraftId().isEmpty());
        }
    }
}

TEST(ComposerAttachmentsTest, APngFromTheFileChooserIsAPhotoAndDropsTheFile) {
    ComposerFixture f;
    runTask(f.composer->addPickedFile(f.file("notes.pdf")));
    ASSERT_TRUE(f.composer->hasFileDraft());
    // The reverse of a file replacing photos: a picture from the file dialog joins the photo
    // drafts and the document goes, without a snack bar.
    runTask(f.composer->addPickedFile(f.picture("shot.png", 5)));
    EXPECT_FALSE(f.composer->hasFileDraft());
    EXPECT_EQ(f.draftNames(), QStringList{QStringLiteral("shot.png")});
    // And the same photo again, under another name, is a duplicate.
    QFile::copy(f.dir.filePath("shot.png"), f.dir.filePath("copy.PNG"));
    runTask(f.composer->addPickedFile(f.dir.filePath("copy.PNG")));
    EXPECT_EQ(f.snacks, QStringList{f.l().duplicateImagesSkipped()});
    EXPECT_EQ(f.composer->imageDraftCount(), 1);
}

TEST(ComposerAttachmentsTest, ThePhotoPickerIsAskedForWhatFitsAndDuplicatesAreDropped) {
    // One visit to the photo picker. Besides the two meanings given for duplicateOf, -2 makes the
    // returned file a copy of the first photo already held.
    struct Case {
        const char* name;
        int held;
        int returned;
        QList<int> duplicateOf; // per returned file: index of an earlier returned one, or -1
        int askedLimit;
        int added;
        std::function<QStringList(const AppLocalizations&)> snacks;
    };
    // The picker is asked for ten less what is held: 1 with nine held, 2 with eight. It may return
    // more than asked, as in the second row, where two of four fit and the rest are dropped with a
    // message. In the third row the copy falls away and two of three remain.
    const std::vector<Case> cases = {
        {"nine held: a single photo is asked for",
         9,
         1,
         {-1},
         1,
         1,
         [](const AppLocalizations&) { return QStringList(); }},
        {"eight held, four returned: the first two are added",
         8,
         4,
         {-1, -1, -1, -1},
         2,
         2,
         [](const AppLocalizations& l) { return QStringList{l.imageLimitReached()}; }},
        {"one photo twice in one pick is added once",
         0,
         3,
         {-1, 0, -1},
         10,
         2,
         [](const AppLocalizations& l) { return QStringList{l.duplicateImagesSkipped()}; }},
        {"a photo already held, under another path",
         1,
         2,
         {-2, -1},
         9,
         1,
         [](const AppLocalizations& l) { return QStringList{l.duplicateImagesSkipped()}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerFixture f;
        QStringList held;
        for (int i = 0; i < c.held; ++i)
            held.append(f.picture(QStringLiteral("held%1.png").arg(i), i + 1));
        if (!held.isEmpty())
            f.holdDrafts(held);
        QStringList returned;
        for (int i = 0; i < c.returned; ++i) {
            const QString path = f.dir.filePath(QStringLiteral("pick%1.png").arg(i));
            const int of = c.duplicateOf.value(i, -1);
            if (of == -2)
                QFile::copy(held.first(), path);
            else if (of >= 0)
                QFile::copy(returned.at(of), path);
            else
                f.picture(QStringLiteral("pick%1.png").arg(i), 100 + i);
            returned.append(path);
        }
        f.imagePicker->queue(returned);
        runTask(f.composer->pickImages());
        ASSERT_EQ(f.imagePicker->asked().size(), 1);
        EXPECT_EQ(f.imagePicker->asked().at(0).limit, c.askedLimit);
        EXPECT_EQ(f.imagePicker->asked().at(0).quality, 95);
        EXPECT_EQ(f.composer->imageDraftCount(), c.held + c.added);
        EXPECT_EQ(f.snacks, c.snacks(f.l()));
        // The digest is stored under the picked path even when that photo was dropped as a
        // duplicate, as in the last row.
        EXPECT_EQ(f.composer->digestCache().value(returned.first()), fileMd5Hex(returned.first()));
    }
}

TEST(ComposerAttachmentsTest, TenHeldAsksNoPicker) {
    ComposerFixture f;
    QStringList held;
    for (int i = 0; i < imageDraftLimit; ++i)
        held.append(f.picture(QStringLiteral("h%1.png").arg(i), i));
    f.holdDrafts(held);
    // With no room left the message comes at once and no dialog opens.
    runTask(f.composer->pickImages());
    EXPECT_TRUE(f.imagePicker->asked().isEmpty());
    EXPECT_EQ(f.snacks, QStringList{f.l().imageLimitReached()});
    // The drafts pass the model tester while they change.
    QAbstractItemModelTester tester(f.composer->imageDraftsModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    f.composer->removeImageDraft(f.composer->imageDrafts().at(3).clientMsgId);
    EXPECT_EQ(f.composer->imageDraftCount(), imageDraftLimit - 1);
    f.composer->clearDrafts();
    EXPECT_EQ(f.composer->imageDraftCount(), 0);
}

// HEIC photos become JPEGs in the app's private temporary folder, which go once sent.
TEST(ComposerAttachmentsTest, HeicIsConvertedPrivatelyAndRemovedOnceSent) {
    // Writing the sample needs an HEVC encoder, which not every libheif build has.
    if (!test::canWriteHeic())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    ComposerFixture f;
    ComposerController::Hooks hooks;
    hooks.sender = [&f] { return f.sender; };
    // Replaces the fixture's hooks entirely. With no folder given, the composer falls back on the
    // one from the app's directories, which is checked below.
    f.composer->setHooksForTesting(std::move(hooks)); // the platform's temporary folder
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(20, 120, 220));
    const QString heic = f.dir.filePath(QStringLiteral("IMG_0001.HEIC"));
    ASSERT_TRUE(test::writeHeic(picture, heic));

    runTask(f.composer->addPickedFile(heic));
    ASSERT_EQ(f.composer->imageDraftCount(), 1);
    const QString jpeg = f.composer->imageDrafts().first().path;
    const QFileInfo info(jpeg);
    EXPECT_EQ(info.absolutePath(), QFileInfo(f.providers->directories()->temporary()).absoluteFilePath());
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("heic-")));
    EXPECT_EQ(QImage(jpeg).size(), QSize(64, 48)); // full size
    EXPECT_TRUE(f.snacks.isEmpty());

    runTask(f.composer->send());
    // The sender gets the converted file under its own name and at the picture's full size, not
    // the original HEIC.
    EXPECT_EQ(withoutIds(f.sender->log), QStringList{QStringLiteral("image:") + info.fileName() + " 64x48"});
    // The JPEG is the app's own copy, so it can go once the upload has succeeded.
    EXPECT_FALSE(QFile::exists(jpeg));
}

// Both rows end with a message, no draft and an empty folder. The size is checked before the
// conversion, so the large file is called too large although its zero bytes are no picture either.
TEST(ComposerAttachmentsTest, HeicThatCannotBeUsedLeavesNothingBehind) {
    struct Case {
        const char* name;
        qint64 size;
        std::function<QString(const AppLocalizations&)> snack;
    };
    const std::vector<Case> cases = {
        {"above the limit, refused before conversion", attachmentByteLimit + 1,
         [](const AppLocalizations& l) { return l.fileTooLarge(); }},
        {"not a picture", 200, [](const AppLocalizations& l) { return l.fileTypeUnsupported(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerFixture f;
        runTask(f.composer->addPickedFile(f.file(QStringLiteral("photo.heif"), c.size)));
        EXPECT_EQ(f.snacks, QStringList{c.snack(f.l())});
        EXPECT_EQ(f.composer->imageDraftCount(), 0);
        // This is the folder the fixture handed to the composer, so a half-written conversion
        // would show up here.
        EXPECT_TRUE(QDir(f.dir.filePath(QStringLiteral("tmp"))).isEmpty());
    }
}

} // namespace
