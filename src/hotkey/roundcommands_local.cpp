#include "hotkey/roundcommands.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace {

// How long either side waits for the other: the finder answers at once and
// does the round after.
constexpr int answerMs = 2000;

const QByteArray roundWord = QByteArrayLiteral("round");
const QByteArray clearWord = QByteArrayLiteral("clear-rings");
const QByteArray takenWord = QByteArrayLiteral("ok");

// In the user's runtime folder, which no other user may enter.
QString serverName()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("ostrel-finder"));
}

QString optionOf(RoundCommands::Command command)
{
    return command == RoundCommands::Command::Round ? QStringLiteral("--round")
                                                    : QStringLiteral("--clear-rings");
}

} // namespace

bool RoundCommands::send(Command command, QString *error)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(answerMs)) {
        if (error)
            *error = tr("No Ostrel Finder runs for this user to take %1").arg(optionOf(command));
        return false;
    }
    socket.write((command == Command::Round ? roundWord : clearWord) + '\n');
    socket.waitForBytesWritten(answerMs);
    while (!socket.canReadLine() && socket.waitForReadyRead(answerMs)) { }
    if (socket.readLine().trimmed() != takenWord) {
        if (error)
            *error = tr("The running Ostrel Finder did not take %1").arg(optionOf(command));
        return false;
    }
    return true;
}

bool RoundCommands::listen(QString *error)
{
    const QString name = serverName();
    // Qt's server would take the name over from a finder that still runs.
    QLocalSocket other;
    other.connectToServer(name);
    if (other.waitForConnected(answerMs)) {
        if (error)
            *error = tr("Another Ostrel Finder takes --round and --clear-rings");
        return false;
    }
    // Left behind by a finder that did not end cleanly.
    QLocalServer::removeServer(name);
    auto *local = new QLocalServer(this);
    local->setSocketOptions(QLocalServer::UserAccessOption);
    if (!local->listen(name)) {
        if (error)
            *error = tr("--round cannot reach this finder: %1").arg(local->errorString());
        delete local;
        return false;
    }
    connect(local, &QLocalServer::newConnection, this, [this, local] {
        while (QLocalSocket *socket = local->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // A caller that says nothing is not waited for.
            QTimer::singleShot(answerMs, socket, &QLocalSocket::abort);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const QByteArray word = socket->readLine().trimmed();
                const bool round = word == roundWord;
                if (!round && word != clearWord) {
                    socket->abort();
                    return;
                }
                socket->write(takenWord + '\n');
                socket->flush();
                socket->disconnectFromServer();
                // The caller ends now; the round runs after.
                const Command command = round ? Command::Round : Command::ClearRings;
                QTimer::singleShot(0, this, [this, command] { emit asked(command); });
            });
        }
    });
    return true;
}
