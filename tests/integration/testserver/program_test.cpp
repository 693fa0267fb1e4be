// The zeltavo-testserver program: prints its port first, serves on it, refuses bad options.
#include "rest_client.h"
#include "run_task.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zeltavo::test {
namespace {

// Runs the test server executable as a child process and checks it from outside, through its
// options, its standard output, its exit code and HTTP on localhost. Tests that need a serving
// program go through start(), which takes the port from the first printed line, and build their
// client from that port. Tests that expect a refusal use a bare QProcess, because they wait for
// the exit instead of a port. A Program still running at the end of its scope is killed, so no
// child outlives its test.
struct Program {
    QProcess process;
    quint16 port = 0;

    // Returns false if the child cannot be launched, prints no line, or prints something other
    // than a non-zero number first.
    bool start(const QStringList& arguments) {
        process.start(QStringLiteral(ZELTAVO_TESTSERVER_EXE), arguments);
        if (!process.waitForStarted(5000))
            return false;
        // Also ends when the child exits, so a start that fails does not use up the whole wait.
        waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; });
        if (!process.canReadLine())
            return false;
        bool ok = false;
        port = quint16(process.readLine().trimmed().toUInt(&ok));
        return ok && port != 0;
    }
    // A kill gives the child no chance to shut down in order. A test that depends on a clean stop
    // has to terminate the process and wait for it first; this then does nothing.
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

TEST(TestServerProgram, PrintsTheChosenPortFirstAndServesThere) {
    Program program;
    ASSERT_TRUE(program.start({"--port", "0"}));
    QNetworkAccessManager nam;
    RestClient client(nam, QStringLiteral("http://localhost:%1").arg(program.port));
    const HttpResult r = client.post("/v1/auth/anonymous", {{"nickname", "Ada"}, {"platform", "macos"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.json.value("access_token").toString().isEmpty());
}

TEST(TestServerProgram, ListensOnTheGivenPortOfTheLoopbackOnly) {
    quint16 free = 0;
    {
        // Listening on port 0 makes the system pick a free port. The inner scope closes the probe
        // again, since the program could not bind the port while it is held.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        free = probe.serverPort();
    }
    Program program;
    ASSERT_TRUE(program.start({"--port", QString::number(free)}));
    EXPECT_EQ(program.port, free);

    // Another address of this machine does not reach it.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        // Loopback addresses are meant to answer, so they prove nothing here. On a machine with no
        // other IPv4 address the loop checks nothing.
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket socket;
        socket.connectToHost(address, free);
        EXPECT_FALSE(socket.waitForConnected(1000)) << qPrintable(address.toString());
    }
}

TEST(TestServerProgram, RefusesAPortThatIsNotANumberOrTaken) {
    // Not a number, above the highest port 65535, and below zero.
    for (const QString& bad : {QString("x"), QString("70000"), QString("-1")}) {
        QProcess process;
        process.start(QStringLiteral(ZELTAVO_TESTSERVER_EXE), {"--port", bad});
        ASSERT_TRUE(process.waitForFinished(5000)) << qPrintable(bad);
        EXPECT_NE(process.exitCode(), 0) << qPrintable(bad);
        // Callers read the first output line as the port, so a refusal must leave standard output
        // empty.
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
    // Stays open until the test ends, so the port is still taken when the program tries it.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    QProcess process;
    process.start(QStringLiteral(ZELTAVO_TESTSERVER_EXE), {"--port", QString::number(taken.serverPort())});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_NE(process.exitCode(), 0);
}

// With --state the accounts, rooms and messages outlive the process: stopped with a signal and
// started again on the same file, the old token still signs in and the room still holds its text.
// A file it did not write stops it, untouched.
TEST(TestServerProgram, KeepsItsStateInTheGivenFileAcrossRestarts) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("state.json"));
    QNetworkAccessManager nam;
    QString token;
    QString roomId;
    {
        Program program;
        ASSERT_TRUE(program.start({"--port", "0", "--state", file}));
        const QString base = QStringLiteral("http://localhost:%1").arg(program.port);
        const HttpResult signedUp =
            RestClient(nam, base).post("/v1/auth/anonymous", {{"nickname", "Ada"}, {"platform", "macos"}});
        ASSERT_EQ(signedUp.status, 200);
        token = signedUp.json.value("access_token").toString();
        const HttpResult created = RestClient(nam, base, token).post("/v1/rooms", {{"name", "Kept"}});
        ASSERT_EQ(created.status, 200);
        roomId = created.json.value("room").toObject().value("id").toString();
        ASSERT_FALSE(roomId.isEmpty());
        // Asks the program to stop instead of killing it; NormalExit below shows that it ended by
        // itself and was not cut down by the signal.
        program.process.terminate();
        ASSERT_TRUE(program.process.waitForFinished(5000));
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    }
    // The file must not be readable by group or others: masking its permissions with those two
    // bits has to leave nothing.
    EXPECT_EQ(QFile(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    {
        Program program;
        ASSERT_TRUE(program.start({"--port", "0", "--state", file}));
        // The restarted program picks a new port, so the address is rebuilt, while the token from
        // the first run is used unchanged.
        const QString base = QStringLiteral("http://localhost:%1").arg(program.port);
        const HttpResult rooms = RestClient(nam, base, token).get("/v1/rooms");
        ASSERT_EQ(rooms.status, 200);
        const QJsonArray listed = rooms.json.value("rooms").toArray();
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed.first().toObject().value("id").toString(), roomId);
        EXPECT_EQ(listed.first().toObject().value("name").toString(), "Kept");
    }

    // The second program is gone by now, so nothing else is using the file when it is overwritten.
    QFile foreign(file);
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly | QIODevice::Truncate));
    foreign.write("not a state");
    foreign.close();
    QProcess refused;
    refused.start(QStringLiteral(ZELTAVO_TESTSERVER_EXE), {"--port", "0", "--state", file});
    ASSERT_TRUE(refused.waitForFinished(5000));
    EXPECT_NE(refused.exitCode(), 0);
    // Reads the file back after the refusal to show that the program did not replace it with a
    // fresh state.
    ASSERT_TRUE(foreign.open(QIODevice::ReadOnly));
    EXPECT_EQ(foreign.readAll(), QByteArray("not a state"));
}

} // namespace
} // namespace zeltavo::test
