// The screenshot portal's conversation, against a portal of the test's own
// on a private session bus: what each answer becomes, and that no shot is
// left behind.
#include "capture/portalsource.h"
#include "fakeportalrequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Besides steering the fake portal, the value picks the time the source is given and which checks
// follow the grab.
enum class Answer {
    Shot, // the reply, then the response with the file
    ShotBeforeReply, // the response first, as a fast portal may send it
    Cancelled,
    Refused,
    RefusedAndKept, // refused, the permission store holding the player's Deny
    Never, // a reply, and no response at all
    Late, // the shot, after the caller has given up (GNOME's dialog answered late)
    BrokenFile, // a file that is no picture
};

// Answers Screenshot as the portals do: a request path made of the caller's
// name and its token, then Response on that path.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    FakePortal(QDBusConnection bus, QString folder) : bus(std::move(bus)), folder(folder) { }

    // The test sets the answer and the picture before it registers the portal on the bus; the
    // members below are filled in by the call and read after the grab.
    Answer answer = Answer::Shot;
    QImage picture;
    QVariantMap options;
    // Set on every call, also for answers that write no file.
    QString file;
    FakePortalRequest request;

public slots:
    QDBusObjectPath Screenshot(const QString &, const QVariantMap &asked,
                               const QDBusMessage &message)
    {
        // Kept so the test can check what the source asked for.
        options = asked;
        // A caller named :1.42 becomes 1_42, since neither the colon nor the dot may stand in an
        // object path.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("%1/request/%2/%3")
                                 .arg(portalPath, sender, asked.value("handle_token").toString());
        // Registered before the reply and the response go out, so that a call to close the request
        // finds an object on its path.
        bus.registerObject(path, &request, QDBusConnection::ExportAllSlots);
        file = folder + QStringLiteral("/Screenshot.png");
        if (answer == Answer::BrokenFile) {
            QFile broken(file);
            if (broken.open(QIODevice::WriteOnly))
                broken.write("not a picture");
        } else if (answer == Answer::Shot || answer == Answer::ShotBeforeReply
                   || answer == Answer::Late) {
            // PNG loses nothing, so the test can compare the shot with this picture pixel by
            // pixel. For Late the file is written now too, and only its announcement waits.
            picture.save(file);
        }
        // Keeps Qt from sending the slot's return value as the reply. The slot sends the reply
        // itself and can so put it before or after the response.
        message.setDelayedReply(true);
        const QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusObjectPath(path)));
        if (answer != Answer::ShotBeforeReply)
            bus.send(reply);
        // The reply has gone out already; only the response waits. With the portal as the timer's
        // context, the response is dropped if the portal is destroyed first.
        if (answer == Answer::Late)
            QTimer::singleShot(lateMs, this, [this, path] { respond(path); });
        else if (answer != Answer::Never)
            respond(path);
        if (answer == Answer::ShotBeforeReply)
            bus.send(reply);
        // Not sent to the caller, as the reply was marked as delayed.
        return {};
    }

private:
    void respond(const QString &path)
    {
        // 1 is a cancel and 2 a refusal. Everything else that gets here is 0, the broken file
        // included: the portal believes that one is good, and the source has to find out by
        // reading it.
        const uint code = answer == Answer::Cancelled                       ? 1
            : answer == Answer::Refused || answer == Answer::RefusedAndKept ? 2
                                                                            : 0;
        QVariantMap results;
        if (code == 0)
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(file).toString());
        // Sent from the request's path, not the portal's own.
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // The code has to go out as an unsigned int followed by the map, as a receiver on D-Bus is
        // matched by the types too.
        signal << code << results;
        bus.send(signal);
    }

    // Past the time the test gives the source.
    static constexpr int lateMs = 1500;

    QDBusConnection bus;
    QString folder;
};

// The desktop's permission store, holding a Deny for programs outside a
// sandbox.
class FakePermissionStore : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.PermissionStore")

public:
    explicit FakePermissionStore(QDBusConnection bus) : bus(std::move(bus)) { }

public slots:
    void Lookup(const QString &table, const QString &id, const QDBusMessage &message)
    {
        if (table != QLatin1String("screenshot") || id != QLatin1String("screenshot")) {
            bus.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("no such entry")));
            return;
        }
        // The slot returns nothing, so without this Qt would answer with an empty reply of its
        // own.
        message.setDelayedReply(true);
        QDBusArgument permissions;
        // A map from a string to a list of strings is written by hand, piece by piece; the begin
        // and end calls must nest exactly like this for the types on the bus to come out right.
        permissions.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QStringList>());
        permissions.beginMapEntry();
        permissions << QString() << QStringList{QStringLiteral("no")};
        permissions.endMapEntry();
        permissions.endMap();
        // Two values go back: the permissions, and one byte wrapped so that it travels as a D-Bus
        // variant.
        bus.send(message.createReply(QVariantList{QVariant::fromValue(permissions),
                                                  QVariant::fromValue(QDBusVariant(uchar(0)))}));
    }

private:
    QDBusConnection bus;
};

// One pixel in each column is drawn along a diagonal, which starts again at the top at column 48
// and ends in row 15 at column 63. Its green runs from 0 to 252 in steps of 4, so a shot that is
// shifted, mirrored or scaled doesn't compare equal.
QImage makePicture()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(30, 90, 40));
    for (int x = 0; x < 64; ++x)
        image.setPixel(x, x % 48, qRgb(200, x * 4, 10));
    return image;
}

} // namespace

class tst_Portal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void noPortal();

private:
    // Shared by all the tests: it holds the config folder, the pictures folder and the fake
    // portal's shots, and is deleted with the test object.
    QTemporaryDir folder;
};

// Names the player's pictures folder as the desktop's user-dirs.dirs does.
bool setPicturesFolder(const QString &configFolder, const QString &pictures)
{
    QFile dirs(configFolder + QStringLiteral("/user-dirs.dirs"));
    // Truncated because each row writes the file anew. The file is closed, and with that flushed,
    // as the function returns.
    return dirs.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && dirs.write(QStringLiteral("XDG_PICTURES_DIR=\"%1\"\n").arg(pictures).toUtf8()) > 0;
}

void tst_Portal::initTestCase()
{
    // A skip here skips the whole test class, as nothing below works without a bus.
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("No session bus (the test command runs this under dbus-run-session)");
    QVERIFY(folder.isValid());
    // The player's pictures folder, where KDE's portal keeps its shots.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("config"))
            && QDir(folder.path()).mkpath(QStringLiteral("Pictures")));
    // Set before the first source is made, so the pictures folder comes from the test's file and
    // not from the settings of whoever runs it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    QVERIFY(setPicturesFolder(folder.filePath(QStringLiteral("config")),
                              folder.filePath(QStringLiteral("Pictures"))));
}

void tst_Portal::answers_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("captured");
    // The beginning of the expected message, or empty if there must be none.
    QTest::addColumn<QString>("problem");
    // Whether the pictures folder named in the configuration exists.
    QTest::addColumn<bool>("picturesFolder");

    QTest::newRow("shot read, then removed") << Answer::Shot << true << QString() << true;
    QTest::newRow("response before the reply is not missed")
        << Answer::ShotBeforeReply << true << QString() << true;
    QTest::newRow("cancel is one line")
        << Answer::Cancelled << false << QStringLiteral("The screenshot was cancelled") << true;
    // The portal answers with the same cancel as in the row above; only the missing folder changes
    // the message. Nothing creates the folder called nowhere.
    QTest::newRow("no pictures folder to keep the shot in says to make one")
        << Answer::Cancelled << false
        << QStringLiteral("The desktop portal could not keep the screenshot: it saves it in the "
                          "pictures folder, %1, which does not exist; create that folder")
               .arg(QDir::toNativeSeparators(folder.filePath(QStringLiteral("nowhere"))))
        << false;
    QTest::newRow("refusal is one line")
        << Answer::Refused << false << QStringLiteral("The desktop refused the screenshot") << true;
    QTest::newRow("refusal kept by the desktop says how to take it back")
        << Answer::RefusedAndKept << false
        << QStringLiteral("The desktop refused the screenshot: it keeps the Deny") << true;
    QTest::newRow("no response within the time")
        << Answer::Never << false
        << QStringLiteral("The desktop portal gave no screenshot within 1 s") << true;
    // The message is the same as with no response, as the grab gives up at 1000 ms and the
    // response comes at 1500 ms.
    QTest::newRow("shot after the time is removed when it comes")
        << Answer::Late << false
        << QStringLiteral("The desktop portal gave no screenshot within 1 s") << true;
    // The text stops at the colon because the reason after it isn't checked.
    QTest::newRow("unreadable shot, removed all the same")
        << Answer::BrokenFile << false
        << QStringLiteral("Could not read the desktop portal's screenshot: ") << true;
}

void tst_Portal::answers()
{
    QFETCH(Answer, answer);
    QFETCH(bool, captured);
    QFETCH(QString, problem);
    QFETCH(bool, picturesFolder);
    const QString config = folder.filePath(QStringLiteral("config"));
    // Written for each row before its source is made, since the row before may have named the
    // missing folder.
    QVERIFY(setPicturesFolder(
        config,
        folder.filePath(picturesFolder ? QStringLiteral("Pictures") : QStringLiteral("nowhere"))));

    // A connection of its own makes the portal look like another program on the bus. The row's
    // name keeps it apart from the connections of other rows, as connecting under a name in use
    // returns the existing connection.
    QDBusConnection portalBus = QDBusConnection::connectToBus(
        QDBusConnection::SessionBus, QStringLiteral("portal%1").arg(QTest::currentDataTag()));
    // A failed check returns from the function at once, so the clean-up sits in a guard. Declared
    // before the portal and the store, it runs after both are destroyed.
    const auto disconnect
        = qScopeGuard([&] { QDBusConnection::disconnectFromBus(portalBus.name()); });
    FakePortal portal(portalBus, folder.path());
    portal.answer = answer;
    portal.picture = makePicture();
    // The object comes before the service name: once the name is on the bus a call may arrive, and
    // it must find the object.
    QVERIFY(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
    QVERIFY(portalBus.registerService(portalService));
    FakePermissionStore store(portalBus);
    const QString storeService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
    // In the other rows the store stays off the bus, so a plain refusal has no kept Deny to be
    // found.
    if (answer == Answer::RefusedAndKept) {
        QVERIFY(
            portalBus.registerObject(QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                                     &store, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(storeService));
    }
    // Runs in every row; where the name wasn't registered the call merely returns false.
    const auto closeStore = qScopeGuard([&] { portalBus.unregisterService(storeService); });

    // The answers that run out of time get 1 s, which is also the figure in their message and has
    // to stay below the fake portal's 1500 ms. The others get 10 s, so a slow machine doesn't turn
    // them into time-outs.
    PortalSource source(QDBusConnection::sessionBus(),
                        answer == Answer::Never || answer == Answer::Late ? 1000 : 10000);
    // The fake portal lives in this same thread, so it can only answer if the grab lets events be
    // handled while it waits.
    const QPixmap shot = source.grab(nullptr);

    QCOMPARE(portal.options.value("interactive"), QVariant(false));
    // The fake portal builds the request's path from this token.
    QVERIFY(!portal.options.value("handle_token").toString().isEmpty());
    QCOMPARE(!shot.isNull(), captured);
    QVERIFY2(source.problem().startsWith(problem), qPrintable(source.problem()));
    // Any message starts with an empty string, so the check above says nothing for the rows that
    // expect no message.
    if (problem.isEmpty())
        QVERIFY(source.problem().isEmpty());
    if (captured) {
        QCOMPARE(shot.devicePixelRatio(), 1.0);
        // Images in different formats don't compare equal, and the file may be read back in
        // another one than it was drawn in.
        QCOMPARE(shot.toImage().convertToFormat(QImage::Format_RGB32), portal.picture);
    }
    if (answer == Answer::Shot || answer == Answer::ShotBeforeReply
        || answer == Answer::BrokenFile) {
        // Here the file must be gone by the time the grab returns, so there is no waiting, unlike
        // in the late case below.
        QCOMPARE(source.lastFile(), portal.file);
        QVERIFY2(!QFile::exists(portal.file), qPrintable(portal.file));
    }
    // The file has been there since the call, so this can't pass too early. Waiting lets the
    // delayed response arrive, and the source has to be alive still to remove the shot.
    if (answer == Answer::Late)
        QTRY_VERIFY2(!QFile::exists(portal.file), qPrintable(portal.file));
    // A request that never answers in time is closed, so no dialog stays
    // behind where the desktop lets it go.
    QTRY_COMPARE(portal.request.closed, answer == Answer::Never || answer == Answer::Late);
    // Gives the name back, so that the test without a portal finds none on the bus.
    QVERIFY(portalBus.unregisterService(portalService));
}

void tst_Portal::noPortal()
{
    // Relies on the private bus: a real desktop portal there would answer the grab.
    PortalSource source;
    QVERIFY(source.grab(nullptr).isNull());
    QCOMPARE(source.problem(),
             QStringLiteral("No desktop portal for screenshots: install "
                            "xdg-desktop-portal and the portal of this desktop"));
}

QTEST_MAIN(tst_Portal)
#include "tst_portal.moc"
