/*
 * Lets a test act as a desktop client of the player inside one process. A global environment
 * starts the bus before the first test, and MprisTest opens its own connection to it and
 * subscribes before the test starts the program. Calls go out asynchronously, and Wait turns both
 * the virtual loop and Qt's events until the answer is in, because the player answers from the
 * same thread. Signals collect in Heard until TakeChanges or TakeSeeked empties it. Replies and
 * signals are compared as text made by Text, and Meta builds the expected track metadata in that
 * form.
 */
#pragma once
// The player on the desktop's media controls, for their tests: the whole program on the virtual
// loop, its MPRIS object on a session bus of the test's own, called and watched from a second
// connection as a desktop would; and a notifications service of the test's own on the same bus.
#include "player/PlayerFixture.h"
#include "titles/CoverImage.h"
#include "titles/LocalHttpServer.h"

#include "mpris/MprisPlayer.h"
#include "mpris/MprisTexts.h"
#include "mpris/NoTrayNotice.h"
#include "titles/MusicBrainz.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

inline const QString Service = QStringLiteral("org.mpris.MediaPlayer2.pelmora");
inline const QString Path = QStringLiteral("/org/mpris/MediaPlayer2");
inline const QString Root = QStringLiteral("org.mpris.MediaPlayer2");
inline const QString Player = QStringLiteral("org.mpris.MediaPlayer2.Player");
inline const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");

// One dbus-daemon for the whole run (Qt reads the session bus address once per process), ended
// by its id.
class TPrivateBus : public testing::Environment {
public:
    // A daemon that does not start, or prints nothing within 30 seconds, leaves Address empty;
    // MprisTest::SetUp turns that into a failure of each test.
    void SetUp() override
    {
        FDaemon = std::make_unique<QProcess>();
        // Without forking, the daemon stays this QProcess's own child, so TearDown can end it; its
        // address comes on standard output.
        FDaemon->start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=" PELMORA_BUS_CONF), QStringLiteral("--nofork"),
                QStringLiteral("--nosyslog"), QStringLiteral("--print-address") });
        if (!FDaemon->waitForStarted() || !FDaemon->waitForReadyRead(30000))
            return;
        Address = QString::fromUtf8(FDaemon->readLine()).trimmed();
        // Has to come before anything in the process first asks Qt for the session bus, and
        // replaces an address already set.
        setenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8().constData(), 1);
    }
    void TearDown() override
    {
        FDaemon->terminate();
        // A daemon that ignores the polite request for 10 seconds is killed, and the last wait
        // collects the ended process.
        if (!FDaemon->waitForFinished(10000))
            FDaemon->kill();
        FDaemon->waitForFinished();
    }

    QString Address;

private:
    std::unique_ptr<QProcess> FDaemon;
};

// Registered during static initialisation, since GoogleTest wants environments before
// RUN_ALL_TESTS. GoogleTest owns and deletes the object. Being inline, the variable is one for all
// source files that include this header, so one daemon is started.
inline TPrivateBus* const privateBus
    = static_cast<TPrivateBus*>(testing::AddGlobalTestEnvironment(new TPrivateBus));

// A value as its D-Bus type and text, "x:60000000", maps sorted by key: types matter to clients.
inline std::string Text(const QVariant& value)
{
    const int type = value.userType();
    // Unwrapped without a mark, so a value from Get and the same value inside a signal's map give
    // the same text.
    if (type == qMetaTypeId<QDBusVariant>())
        return Text(value.value<QDBusVariant>().variant());
    // Qt hands over containers it has not decoded in this form; the signature tells which type to
    // read. Another signature gives "?" and itself, which shows up in a failed comparison.
    if (type == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}")) {
            QVariantMap map;
            argument >> map;
            return Text(map);
        }
        if (argument.currentSignature() == QLatin1String("as")) {
            QStringList list;
            argument >> list;
            return Text(list);
        }
        return "?" + argument.currentSignature().toStdString();
    }
    if (type == qMetaTypeId<QDBusObjectPath>())
        return "o:" + value.value<QDBusObjectPath>().path().toStdString();
    switch (type) {
    case QMetaType::QVariantMap: {
        std::string text = "a{sv}:{";
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            text += (it == map.begin() ? "" : ", ") + it.key().toStdString() + "=" + Text(it.value());
        return text + "}";
    }
    case QMetaType::QStringList:
        return "as:[" + value.toStringList().join(QStringLiteral(", ")).toStdString() + "]";
    case QMetaType::Bool:
        return value.toBool() ? "b:true" : "b:false";
    case QMetaType::LongLong:
        return "x:" + std::to_string(value.toLongLong());
    case QMetaType::Int:
        return "i:" + std::to_string(value.toInt());
    case QMetaType::UInt:
        return "u:" + std::to_string(value.toUInt());
    case QMetaType::Double:
        // Six significant digits at most, and no trailing zeros: 1.0 gives "d:1", 0.5 gives
        // "d:0.5".
        return "d:" + QString::number(value.toDouble()).toStdString();
    case QMetaType::QString:
        return "s:" + value.toString().toStdString();
    default:
        return std::string("?") + value.typeName();
    }
}

using TChange = std::set<std::string>; // "Name=type:value" of one PropertiesChanged

// Connected by SLOT strings, so the slots' parameter types must match the D-Bus signatures: a{sv}
// as QVariantMap, as as QStringList, x as qlonglong.
class TSignals : public QObject {
    Q_OBJECT

public slots:
    void PropertiesChanged(
        const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
    {
        // A set, so that the order of properties within one signal does not matter, while Changes
        // keeps the order of the signals.
        TChange change;
        for (auto it = changed.begin(); it != changed.end(); ++it)
            change.insert(it.key().toStdString() + "=" + Text(it.value()));
        for (const QString& name : invalidated)
            change.insert(name.toStdString() + " invalidated");
        Changes.push_back({ interface, change });
    }
    void Seeked(qlonglong position) { SeekedTo.push_back(position); }

public:
    std::vector<std::pair<QString, TChange>> Changes;
    std::vector<qlonglong> SeekedTo;
};

// A notifications service of the test's own; it keeps every notification's texts.
class TNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        // Eight texts in parameter order, so index 3 is the summary and 4 the body. Of the actions
        // just the number of strings is kept.
        Received.push_back({ appName.toStdString(), std::to_string(replacesId), appIcon.toStdString(),
            summary.toStdString(), body.toStdString(), std::to_string(actions.size()), Text(hints),
            std::to_string(expireTimeout) });
        // Ids count from 1, as 0 is not a valid notification id; a replacing notification gets a
        // new one too.
        return static_cast<uint>(Received.size());
    }

public:
    std::vector<std::vector<std::string>> Received;
};

inline std::string Meta(int track, const std::string& title, const std::string& extra = {})
{
    // Milliseconds become microseconds: track 2 lasts 120000 ms, so x:120000000. Keys must stand
    // in sorted order, as Text writes them, so extra has to start with ", " and hold keys that
    // sort between mpris:trackid and xesam:title.
    return "a{sv}:{mpris:length=x:" + std::to_string(PlayerFixture::TrackMs(track) * 1000)
        + ", mpris:trackid=o:/org/pelmora/disc/12345678/track/" + std::to_string(track) + extra
        + ", xesam:title=s:" + title + ", xesam:trackNumber=i:" + std::to_string(track) + "}";
}

inline std::string Meta(int track)
{
    return Meta(track, "トラック " + std::to_string(track));
}

class MprisTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        ASSERT_FALSE(privateBus->Address.isEmpty()) << "no private bus";
        // A named connection apart from the process's shared session bus, so that calls and
        // signals really cross the bus.
        Client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(privateBus->Address, QStringLiteral("mpris-test-client")));
        ASSERT_TRUE(Client->isConnected());
        Client->connect(Service, Path, Properties, QStringLiteral("PropertiesChanged"), &Heard,
            SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
        Client->connect(Service, Path, Player, QStringLiteral("Seeked"), &Heard, SLOT(Seeked(qlonglong)));
    }
    void TearDown() override
    {
        Client.reset();
        // Dropping the handle does not close a named connection. Left open, it would be handed out
        // again to the next test under the same name.
        QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test-client"));
        PlayerFixture::TearDown();
    }

    // Runs the loop's posted work and Qt's events until the call has its answer (a generous
    // bound in real time, for a bus that is slow under load).
    QDBusMessage Wait(const QDBusPendingCall& call)
    {
        QElapsedTimer clock;
        clock.start();
        // A blocking wait would stall here, since the player needs this thread to answer.
        while (!call.isFinished() && clock.elapsed() < 20000) {
            Loop.ProcessMessages();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // What arrived before the answer is delivered now.
        QCoreApplication::processEvents();
        // Handlers that just ran may have posted work to the loop.
        Loop.ProcessMessages();
        // After a timeout the reply is an invalid message, so callers that check for ReplyMessage
        // fail as well.
        EXPECT_TRUE(call.isFinished());
        return call.reply();
    }
    QDBusMessage Call(const QString& interface, const QString& method, const QVariantList& args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, interface, method);
        message.setArguments(args);
        return Wait(Client->asyncCall(message));
    }
    void Method(const char* name, const QVariantList& args = {})
    {
        const QDBusMessage reply = Call(Player, QLatin1String(name), args);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << name << ": " << reply.errorMessage().toStdString();
    }
    std::string Get(const QString& interface, const char* name)
    {
        const QDBusMessage reply
            = Call(Properties, QStringLiteral("Get"), { interface, QLatin1String(name) });
        // An error becomes text, so a test can compare a refused read like a value.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return "error " + reply.errorName().toStdString();
        return Text(reply.arguments().first());
    }
    std::string Get(const char* name) { return Get(Player, name); }
    void Set(const char* name, const QVariant& value)
    {
        // The QDBusVariant wrapper makes the third argument a D-Bus variant, as Set's signature
        // ssv demands.
        const QDBusMessage reply = Call(Properties, QStringLiteral("Set"),
            { Player, QLatin1String(name), QVariant::fromValue(QDBusVariant(value)) });
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name;
    }
    // Every change of the player's properties sent since the last look: after a round trip to
    // the player, whatever it sent before has arrived.
    std::vector<TChange> TakeChanges()
    {
        // Work still waiting in the loop may send changes; it has to run before the ping, whose
        // answer then follows them, as the bus keeps one sender's messages in order.
        Loop.ProcessMessages();
        Call(QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        std::vector<TChange> changes;
        for (const auto& [interface, change] : Heard.Changes) {
            EXPECT_EQ(interface, Player);
            changes.push_back(change);
        }
        Heard.Changes.clear();
        return changes;
    }
    std::vector<qlonglong> TakeSeeked()
    {
        // Used for its round trip, but it also discards the property changes heard so far: a test
        // that wants both calls TakeChanges first.
        TakeChanges();
        std::vector<qlonglong> seeked;
        std::swap(seeked, Heard.SeekedTo);
        return seeked;
    }
    qlonglong PositionUs()
    {
        const std::string text = Get("Position");
        // "x:60000000" gives 60000000; another type or an error text gives -1.
        return text.rfind("x:", 0) == 0 ? std::stoll(text.substr(2)) : -1;
    }
    // Asks the bus daemon, not the player, so it needs no turning of the loop.
    bool NameOwned() { return Client->interface()->isServiceRegistered(Service); }
    // The program ends and starts again with this disc in the drive (or none).
    void Restart(std::optional<TSimDisc> disc)
    {
        // The program goes first, so that it does not see the disc leave. The drive is then
        // emptied because StartWith inserts nothing when given no disc.
        EndProgram();
        Drive->Remove();
        StartWith(std::move(disc));
    }

    std::unique_ptr<QDBusConnection> Client;
    // Not cleared by Restart: signals from the ended copy stay until taken.
    TSignals Heard;
};
