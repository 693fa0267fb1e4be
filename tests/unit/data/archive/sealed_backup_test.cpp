/*
 * Tests the path from a text to a sealed backup and back: UTF-8, gzip, AES-256-GCM, then a blob of
 * magic, nonce, ciphertext and tag. Round trips go through ChatArchive alone, while sealRaw and
 * openRaw handle the encryption layer separately, so a test can inspect the compressed bytes or
 * plant bad ones under a valid tag. Refusals are checked through the throwing call for the reason
 * and often through the optional one for an empty result. Later tests cover buffer boundaries, the
 * size limit, the thread pool and the text form of keys.
 */
#include "archive_test_support.h"

#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;
using Reason = BackupOpenError::Reason;

namespace {

QByteArray seal(const QString& text, const QByteArray& key) {
    return runTask(ChatArchive::sealBackup(text, key));
}

std::optional<QString> open(const QByteArray& blob, const QByteArray& key) {
    return runTask(ChatArchive::openBackup(blob, key));
}

// The reason openBackupOrThrow gives, or none when the blob opens.
std::optional<Reason> refusal(const QByteArray& blob, const QByteArray& key) {
    // Only BackupOpenError is turned into a reason. An exception of another type leaves this
    // function and fails the test. Each refusal must also carry a message, which is checked here
    // once for all callers.
    try {
        runTask(ChatArchive::openBackupOrThrow(blob, key));
        return std::nullopt;
    } catch (const BackupOpenError& e) {
        EXPECT_FALSE(e.message().isEmpty());
        return e.reason();
    }
}

// A text longer than the slices the sealing works in, with a surrogate pair (an emoji)
// straddling the first slice boundary and multi-byte characters throughout.
QString longText() {
    // 65535 letters put the emoji's high surrogate at index 65535 and its low surrogate at 65536.
    // A cut after 65536 units therefore splits the pair, and a slice converted by itself would
    // lose the character.
    QString text(64 * 1024 - 1, u'a');
    text += QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two UTF-16 units
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("{\"t\":\"msg\",\"seq\":%1,\"text\":\"héllo wörld 안녕 🌱\"}\n").arg(i);
    return text;
}

} // namespace

TEST(SealedBackup, OpensToTheSealedTextForAnyText) {
    const QByteArray key = ChatArchive::newKey();
    const QString texts[] = {
        QString(),
        QStringLiteral("{\"t\":\"archive\"}\n"),
        QString::fromUtf8("line one\r\nsecond — ünïcödé 사진 \xF0\x9F\x8E\x89\n"),
        longText(),
    };
    for (const QString& text : texts) {
        const QByteArray blob = seal(text, key);
        // A null QString equals an empty one, so the first case asks for an empty text, not for a
        // null one.
        EXPECT_EQ(open(blob, key), text) << "length " << text.size();
    }
}

// The blob is readable by any AES-256-GCM and gzip implementation that knows the layout.
TEST(SealedBackup, LayoutIsMagicNonceGzipCiphertextAndTag) {
    const QByteArray key = keyOf('k');
    const QString text = QString::fromUtf8("{\"t\":\"archive\",\"nickname\":\"Zoë\"}\n");
    const QByteArray blob = seal(text, key);

    EXPECT_TRUE(blob.startsWith("ZVBA1"));
    const std::optional<QByteArray> plain = openRaw(blob, key);
    ASSERT_TRUE(plain.has_value()) << "not AES-256-GCM under the 22-byte label";
    // GCM adds no padding, so the ciphertext is as long as the gzip data. The other 33 bytes are 5
    // of magic, 12 of nonce and 16 of tag.
    EXPECT_EQ(blob.size(), plain->size() + 33);
    // A gzip header takes at least 10 bytes. The ASSERT also keeps the two at() calls below in
    // range.
    ASSERT_GE(plain->size(), 10);
    EXPECT_EQ(quint8(plain->at(0)), 0x1f); // gzip magic
    EXPECT_EQ(quint8(plain->at(1)), 0x8b);
    EXPECT_EQ(gunzip(*plain), text.toUtf8());

    // And a blob made elsewhere in the same layout opens here.
    EXPECT_EQ(open(sealRaw(gzip(text.toUtf8()), key), key), text);
}

TEST(SealedBackup, EachSealingDrawsAFreshNonce) {
    const QByteArray key = keyOf('n');
    const QString text = QStringLiteral("same text");
    const QByteArray first = seal(text, key);
    const QByteArray second = seal(text, key);
    // The nonce is the 12 bytes after the 5-byte magic. Two messages under one GCM key and nonce
    // would share a keystream, so the same text and key must still give different nonces.
    EXPECT_NE(first.mid(5, 12), second.mid(5, 12));
    EXPECT_NE(first, second);
    EXPECT_EQ(open(first, key), text);
    EXPECT_EQ(open(second, key), text);
}

TEST(SealedBackup, TheEmptyTextStillMakesAGzipStream) {
    const QByteArray key = keyOf('e');
    const QByteArray blob = seal(QString(), key);
    // 33 bytes is the blob's fixed part, so a larger size shows that some gzip data was sealed.
    // With no data at all the blob would open as Corrupt, as a later test shows.
    EXPECT_GT(blob.size(), 33);
    const std::optional<QString> text = open(blob, key);
    // An empty text and a refusal differ only in has_value(), so that is checked before the
    // content.
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->isEmpty());
}

TEST(SealedBackup, SealingRefusesAKeyOfAnotherLength) {
    // 16 bytes would be a proper AES-128 key, so the cipher's own idea of a valid key is not
    // enough. 31 and 33 sit on either side of the one accepted length.
    for (const int size : {0, 16, 31, 33}) {
        EXPECT_THROW(seal(QStringLiteral("x"), QByteArray(size, 'k')), RangeError) << size;
    }
}

TEST(SealedBackup, RefusesWhatIsNotASealedBackupOfThisKey) {
    const QByteArray key = keyOf('a');
    const QByteArray blob = seal(QStringLiteral("{\"t\":\"archive\"}\n"), key);
    QByteArray otherMagic = blob;
    otherMagic[0] = 'Y';
    // 32 bytes is one short of the fixed part and counts as Truncated. A blob that lost only its
    // last byte is still long enough, so it fails at the tag as Rejected, just like a wrong key.
    // The foreign label also has 22 characters, so its content and not its length causes the
    // refusal.
    const struct {
        const char* name;
        QByteArray blob;
        QByteArray key;
        Reason reason;
    } cases[] = {
        {"empty", QByteArray(), key, Reason::Truncated},
        {"32 bytes", blob.left(32), key, Reason::Truncated},
        {"cut short", blob.left(blob.size() - 1), key, Reason::Rejected},
        {"first byte not Z", otherMagic, key, Reason::NotABackup},
        {"another key", blob, keyOf('b'), Reason::Rejected},
        {"key of 31 bytes", blob, key.left(31), Reason::WrongKey},
        {"key of 33 bytes", blob, key + 'x', Reason::WrongKey},
        {"longer by a byte", blob + 'x', key, Reason::Rejected},
        {"sealed under another label",
         sealRaw(gzip("{}"), key, QByteArray(12, '\1'), "another-label-of-22-by"), key, Reason::Rejected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.blob, c.key), c.reason) << c.name;
        // The optional form gives the same empty result for each of these reasons; only the
        // throwing form tells them apart.
        EXPECT_EQ(open(c.blob, c.key), std::nullopt) << c.name;
    }
}

TEST(SealedBackup, AnyChangedByteIsRefused) {
    const QByteArray key = keyOf('f');
    const QByteArray blob = seal(QStringLiteral("{\"t\":\"room\",\"id\":\"r1\"}\n"), key);
    // The magic is left out because its damage has another reason: the test above gets NotABackup
    // for a changed first byte.
    for (qsizetype i = 5; i < blob.size(); ++i) { // nonce, ciphertext and tag
        QByteArray changed = blob;
        // Flipping the lowest bit changes the byte whatever its value. The cast is there because
        // the XOR yields an int.
        changed[i] = char(changed[i] ^ 0x01);
        EXPECT_EQ(refusal(changed, key), Reason::Rejected) << "byte " << i;
        EXPECT_EQ(open(changed, key), std::nullopt) << "byte " << i;
    }
}

// Authentic blobs whose content is not gzip data of UTF-8 text.
TEST(SealedBackup, AnAuthenticBlobWithBadContentIsCorrupt) {
    // sealRaw encrypts these plaintexts as they are, so the tag is valid and the refusal has to
    // come from inflating or from decoding UTF-8.
    const QByteArray key = keyOf('c');
    const QByteArray valid = gzip("{\"t\":\"archive\"}\n");
    // Some cases need a closer look. The empty plaintext makes a blob of exactly 33 bytes, which
    // is long enough not to be Truncated. Dropping 4 bytes of gzip removes only the length at the
    // end of its 8-byte trailer, so the whole text has already been inflated. C0 AF is a two-byte
    // form of "/", ED A0 80 encodes U+D800, and F4 90 80 80 encodes U+110000.
    const struct {
        const char* name;
        QByteArray plaintext;
    } cases[] = {
        {"not gzip", QByteArray("plain text, not compressed")},
        {"nothing at all", QByteArray()},
        {"gzip cut short", valid.left(valid.size() - 4)},
        {"data after the gzip stream", valid + "more"},
        {"invalid UTF-8", gzip("ok \xC3\x28 bad")},
        {"UTF-8 sequence cut at the end", gzip("ends in \xE2\x82")},
        {"overlong encoding", gzip("\xC0\xAF")},
        {"encoded surrogate", gzip("\xED\xA0\x80")},
        {"past U+10FFFF", gzip("ok \xF4\x90\x80\x80")},
        {"no lead byte", gzip("ok \x80 bad")},
        {"lead byte of no sequence", gzip("ok \xF8\x88\x80\x80\x80")},
        {"bad byte after a long ASCII run", gzip(QByteArray(100, 'a') + "\xFF" + QByteArray(100, 'a'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(sealRaw(c.plaintext, key), key), Reason::Corrupt) << c.name;
    // The control case: the same stream uncut opens, so the refusals above come from the content
    // and not from how sealRaw builds a blob.
    EXPECT_EQ(refusal(sealRaw(valid, key), key), std::nullopt);
}

// An archive cut into inflated buffers at every place keeps its characters: each width of UTF-8
// sequence is cut after each of its bytes, and a U+FEFF (which a decoder may take for a
// byte-order mark) stands first in a buffer.
TEST(SealedBackup, CharactersAcrossBufferBoundariesDecode) {
    const QByteArray key = keyOf('m');
    // This repeats the buffer size of the code under test. If that size changes, this must follow,
    // or the cases may still pass without a character on the boundary.
    constexpr qsizetype buffer = 256 * 1024; // the inflate buffer
    const struct {
        const char* name;
        QString character;
    } cases[] = {
        {"2 bytes", QString::fromUtf8("é")},
        {"3 bytes", QString::fromUtf8("€")},
        {"4 bytes", QString::fromUtf8("🌱")},
        {"U+FEFF", QString(QChar(0xFEFF))},
    };
    for (const auto& c : cases) {
        const qsizetype width = c.character.toUtf8().size();
        // Both ends are included: 0 puts the whole character into the second buffer, and width
        // puts it all into the first.
        for (qsizetype before = 0; before <= width; ++before) { // bytes of it in the first buffer
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " before the boundary");
            // Each x is one byte, so the character starts at byte buffer - before. For the euro
            // sign with 2 before, 262142 letters are followed by E2 82 in the first buffer and AC
            // in the second. The repeated character at the end checks a sequence that closes the
            // stream.
            const QString text =
                QString(buffer - before, u'x') + c.character + QStringLiteral("tail") + c.character;
            EXPECT_EQ(open(sealRaw(gzip(text.toUtf8()), key), key), text);
            EXPECT_EQ(open(seal(text, key), key), text);
            EXPECT_EQ(ChatArchive::openUtf8Now(sealRaw(gzip(text.toUtf8()), key), key), text.toUtf8());
        }
    }
}

// The inflated text has a limit far above any real history: a small blob that inflates past it
// is refused as too large while it is read, without holding the whole of it.
TEST(SealedBackup, AnArchivePastTheSizeLimitIsRefused) {
    // The default is only held to at least 256 MiB. The checks below pass their own limit of 1
    // MiB, which keeps the texts small.
    EXPECT_GE(ChatArchive::maxArchiveBytes, qint64(256) << 20);
    const QByteArray key = keyOf('l');
    const qint64 limit = 1 << 20;
    const QString atLimit(limit, u'a');
    const QString pastLimit = atLimit + u'a';
    // The limit is inclusive: 1048576 bytes open, and one byte more is TooLarge.
    EXPECT_EQ(ChatArchive::openNow(seal(atLimit, key), key, limit), atLimit);
    try {
        ChatArchive::openNow(seal(pastLimit, key), key, limit);
        ADD_FAILURE() << "opened";
    } catch (const BackupOpenError& e) {
        EXPECT_EQ(e.reason(), Reason::TooLarge);
        EXPECT_FALSE(e.message().isEmpty());
    }
    // Multi-byte text counts in bytes of UTF-8.
    EXPECT_THROW(ChatArchive::openNow(seal(QString(limit / 2 + 1, QChar(0x00E9)), key), key, limit),
                 BackupOpenError);
}

// A text that compresses very well inflates to many output buffers from little input.
TEST(SealedBackup, AHighlyCompressedArchiveOpensWhole) {
    const QByteArray key = keyOf('z');
    // The sizes are 1, 16 and 80 times the 256 KiB buffer. The three letters added at the end
    // spill into one more buffer, so losing a last, partly filled one would show.
    for (const qsizetype size : {qsizetype(256 * 1024), qsizetype(4 << 20), qsizetype(20 << 20)}) {
        const QString text = QString(size, u'a') + QStringLiteral("end");
        EXPECT_EQ(open(seal(text, key), key), text) << size;
        EXPECT_EQ(open(sealRaw(gzip(text.toUtf8()), key), key), text) << size;
    }
}

// The pool's only thread is held busy: sealing and opening wait for it while this thread's
// event loop keeps running, so they run on the pool and never on the calling thread.
TEST(SealedBackup, SealingAndOpeningRunOnThePoolNotTheCallingThread) {
    const QByteArray key = keyOf('w');
    const QString text = longText();
    // Sealed before the pool is blocked, because sealing needs the pool's thread as well.
    const QByteArray blob = seal(text, key);
    for (const char* operation : {"seal", "open", "openOrThrow"}) {
        PoolBlocker blocker;
        // The three operations have different result types, so each has its own holder, and
        // exactly one is filled per round. The done() lambda below asks whichever that is.
        std::optional<Started<QByteArray>> sealing;
        std::optional<Started<std::optional<QString>>> opening;
        std::optional<Started<QString>> openingOrThrow;
        const QString which = QString::fromLatin1(operation);
        if (which == QLatin1String("seal"))
            sealing.emplace(ChatArchive::sealBackup(text, key));
        else if (which == QLatin1String("open"))
            opening.emplace(ChatArchive::openBackup(blob, key));
        else
            openingOrThrow.emplace(ChatArchive::openBackupOrThrow(blob, key));
        const auto done = [&] {
            return sealing ? sealing->done() : opening ? opening->done() : openingOrThrow->done();
        };

        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(1);
        // Twenty timeouts of a 1 ms timer can only arrive if this thread's event loop runs. By
        // then the operation has had time to finish, had it not needed the pool.
        waitUntil([&] { return ticks >= 20; });
        EXPECT_GE(ticks, 20) << operation << ": the event loop was blocked";
        EXPECT_FALSE(done()) << operation << " finished without the pool";

        // The release must come before the wait, since the operation cannot start while the pool's
        // thread is held. The check of a sealed blob also opens it on that pool.
        blocker.release();
        ASSERT_TRUE(waitUntil(done)) << operation;
        if (sealing)
            EXPECT_EQ(open(sealing->take(), key), text);
        else if (opening)
            EXPECT_EQ(opening->take(), text);
        else
            EXPECT_EQ(openingOrThrow->take(), text);
    }
}

TEST(BackupKey, NewKeysAreRandom32ByteStrings) {
    const QByteArray a = ChatArchive::newKey();
    const QByteArray b = ChatArchive::newKey();
    EXPECT_EQ(a.size(), 32);
    EXPECT_EQ(b.size(), 32);
    EXPECT_NE(a, b);
}

TEST(BackupKey, EncodesAs43Base64UrlCharacters) {
    // 32 bytes are 256 bits and 43 characters carry 258, so 43 is the shortest length that fits,
    // and no padding is written.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QByteArray fixed[] = {QByteArray(32, '\0'), QByteArray(32, '\xff'), QByteArray(32, '\xfb')};
    for (const QByteArray& key : fixed) {
        const QString text = ChatArchive::encodeKey(key);
        EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
        EXPECT_EQ(ChatArchive::decodeKey(text), key);
    }
    // With all bits set, 42 characters take 252 bits and each is value 63, an underscore. The last
    // 4 bits are filled up with two zeros to 111100, value 60, which is the digit 8.
    EXPECT_EQ(ChatArchive::encodeKey(QByteArray(32, '\xff')), QString(42, u'_') + u'8');
    for (int i = 0; i < 50; ++i) {
        const QByteArray key = ChatArchive::newKey();
        const QString text = ChatArchive::encodeKey(key);
        EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
        EXPECT_EQ(ChatArchive::decodeKey(text), key);
    }
}

TEST(BackupKey, DecodesTheFormsALinkMayCarry) {
    QByteArray key(32, '\0');
    // The first byte is 250, binary 11111010. Its top six bits are 62, which is "-" in the URL
    // alphabet and "+" in the standard one, so the two forms differ.
    for (int i = 0; i < 32; ++i)
        key[i] = char(i * 37 + 250); // "+" and "/" in standard base64
    const QString url = ChatArchive::encodeKey(key);
    QString standard = url;
    standard.replace(u'-', u'+').replace(u'_', u'/');
    ASSERT_TRUE(standard.contains(u'+') || standard.contains(u'/'));
    // Escapes of a letter or digit, of "+" and of "/", in either case of hexadecimal digits.
    QString escaped = standard;
    // The letter is escaped first, while the text holds no percent sign yet; afterwards the search
    // could hit a digit of "%2B". Here it finds the h in second place and makes it "%68".
    const qsizetype letter = escaped.indexOf(QRegularExpression(QStringLiteral("[A-Za-z0-9]")));
    escaped.replace(letter, 1, QStringLiteral("%%1").arg(int(escaped.at(letter).unicode()), 2, 16));
    escaped.replace(QLatin1String("+"), QLatin1String("%2B"))
        .replace(QLatin1String("/"), QLatin1String("%2f"));

    // The refused keys of 31 and 33 bytes encode to 42 and 44 characters. The last case has 43
    // characters like a proper key, so counting them is not enough to refuse it.
    const struct {
        const char* name;
        QString text;
        bool decodes;
    } cases[] = {
        {"43 characters", url, true},
        {"with its one padding", url + u'=', true},
        {"padding escaped", url + QStringLiteral("%3D"), true},
        {"standard alphabet", standard, true},
        {"percent-escaped", escaped, true},
        {"two paddings", url + QStringLiteral("=="), false},
        {"42 characters", url.left(42), false},
        {"44 characters", url + u'A', false},
        {"31 bytes", ChatArchive::encodeKey(key.left(31)), false},
        {"33 bytes", ChatArchive::encodeKey(key + 'x'), false},
        {"a space", url.left(20) + u' ' + url.mid(20), false},
        {"trailing space", url + u' ', false},
        {"escape of a space", url.left(20) + QStringLiteral("%20") + url.mid(20), false},
        {"bad escape", url.left(20) + QStringLiteral("%zz") + url.mid(21), false},
        {"padding inside", url.left(20) + u'=' + url.mid(20), false},
        {"empty", QString(), false},
        {"not ASCII", url.left(42) + u'é', false},
    };
    for (const auto& c : cases) {
        const std::optional<QByteArray> decoded = ChatArchive::decodeKey(c.text);
        if (c.decodes)
            EXPECT_EQ(decoded, key) << c.name;
        else
            EXPECT_EQ(decoded, std::nullopt) << c.name;
    }
}
