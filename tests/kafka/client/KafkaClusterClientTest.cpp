// The cluster client against stand-in brokers.
#include "FakeBroker.h"
#include "KafkaClusterClient.h"
#include "KafkaConnection.h"
#include "KafkaMetadataRequest.h"
#include "KafkaMetadataResponse.h"
#include "QueuedSignalSpy.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

Config::Cluster clusterAt(std::int32_t port)
{
    Config::Cluster cluster;
    cluster.brokers = { Config::Broker { QStringLiteral("127.0.0.1"), port } };
    return cluster;
}

// A loopback port whose connection attempts hang: it never accepts and its accept queue is full.
struct BlackholeListener {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> fillers;
    std::int32_t port = 0;
    bool full = false;

    BlackholeListener()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener, generic, length) != 0 || ::listen(listener, 0) != 0 || ::getsockname(listener, generic, &length) != 0)
            return;
        port = ntohs(address.sin_port);
        for (int attempt = 0; attempt < 16 && !full; ++attempt) {
            fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(fillers.back(), generic, sizeof(address));
            pollfd waiting { fillers.back(), POLLOUT, 0 };
            full = ::poll(&waiting, 1, 300) == 0;
        }
    }
    BlackholeListener(const BlackholeListener&) = delete;
    ~BlackholeListener()
    {
        for (int socket : fillers)
            ::close(socket);
        ::close(listener);
    }
};

// A throwaway key that stands for a client's key file.
constexpr char testKey[] = "-----BEGIN EC PRIVATE KEY-----\n"
                           "MHcCAQEEILIOy6Lf8Lbe/IZE0fxrd2LeyXcp74f6alSLOGXo2giMoAoGCCqGSM49\n"
                           "AwEHoUQDQgAEs9CriuAG7wkttNdlcMpbvlH//TfRzXy2UKgk7vZsbY+yZb9t4YNg\n"
                           "7ReLHSNWp5Wplz4EEkoam4n7qCu5p61Myg==\n"
                           "-----END EC PRIVATE KEY-----\n";

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

using Answer = std::optional<KafkaResult<KafkaRawResponse>>;

std::shared_ptr<Answer> sendMetadataRequest(KafkaConnection* connection, QObject* context)
{
    auto answer = std::make_shared<Answer>();
    connection->send(std::make_unique<KafkaMetadataRequest>(
                         connection->nextCorrelationId(), QStringLiteral("skelvane-test"), QStringList(), false, false, false),
        context, [answer](KafkaResult<KafkaRawResponse> result) { *answer = std::move(result); });
    return answer;
}

} // namespace

class KafkaClusterClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KafkaClusterClient> bootstrapped(const Config::Cluster& cluster)
    {
        auto client = std::make_unique<KafkaClusterClient>(QStringLiteral("skelvane-test"), cluster);
        QSignalSpy complete(client.get(), &KafkaClusterClient::bootstrapComplete);
        client->bootstrap();
        return complete.wait(5000) ? std::move(client) : nullptr;
    }

    bool answers(KafkaClusterClient& client, int brokerId)
    {
        auto connection = client.brokerConnectionForId(brokerId);
        if (!connection.hasValue())
            return false;
        auto answer = sendMetadataRequest(connection.value(), this);
        return QTest::qWaitFor([&] { return answer->has_value(); }, 5000) && (*answer)->hasValue()
            && KafkaMetadataResponse::parseFromRaw((*answer)->value()).hasValue();
    }

private slots:
    // Brokers are tried in order until one answers; else one failure with a cause per broker.
    void bootstrapOverTheBrokerList_data()
    {
        QTest::addColumn<QStringList>("brokers");
        QTest::addColumn<int>("code"); // -1: completes
        QTest::addColumn<QString>("message");

        QTest::newRow("no broker configured") << QStringList() << int(KafkaErrorCode::MissingRequiredValue)
                                              << "The cluster configuration lists no broker to connect to";
        QTest::newRow("first refuses") << QStringList { "refuses", "answers" } << -1 << QString();
        QTest::newRow("first drops Metadata") << QStringList { "drops Metadata", "answers" } << -1 << QString();
        QTest::newRow("first lists no broker") << QStringList { "lists no broker", "answers" } << -1 << QString();
        QTest::newRow("none answers") << QStringList { "refuses", "drops ApiVersions", "drops Metadata" }
                                      << int(KafkaErrorCode::MetadataError)
                                      << "Unable to bootstrap from any of the configured brokers (%1)";
    }

    void bootstrapOverTheBrokerList()
    {
        QFETCH(QStringList, brokers);
        QFETCH(int, code);
        QFETCH(QString, message);

        std::vector<std::unique_ptr<FakeBroker>> fakes;
        Config::Cluster cluster;
        QStringList addresses;
        for (const QString& behaviour : brokers) {
            auto fake = std::make_unique<FakeBroker>(FakeBroker::Mode::Cluster);
            fake->hangUpOnApiVersions = behaviour == "drops ApiVersions" ? 1 : 0;
            fake->hangUpOnMetadata = behaviour == "drops Metadata" ? 1 : 0;
            fake->emptyMetadataAnswers = behaviour == "lists no broker" ? 1 : 0;
            const quint16 port = fake->port();
            if (behaviour == "refuses")
                fake->server().close();
            cluster.brokers.append(Config::Broker { QStringLiteral("127.0.0.1"), port });
            addresses.append(QStringLiteral("127.0.0.1:%1").arg(port));
            fakes.push_back(std::move(fake));
        }
        KafkaClusterClient client(QStringLiteral("skelvane-test"), cluster);
        QSignalSpy complete(&client, &KafkaClusterClient::bootstrapComplete);
        QSignalSpy failed(&client, &KafkaClusterClient::bootstrapError);
        client.bootstrap();
        QVERIFY(QTest::qWaitFor([&] { return !complete.isEmpty() || !failed.isEmpty(); }, 5000));
        QTest::qWait(300);
        QCOMPARE(complete.count(), code < 0 ? 1 : 0);
        QCOMPARE(failed.count(), code < 0 ? 0 : 1);
        for (size_t index = 0; index < fakes.size(); ++index)
            QCOMPARE(fakes[index]->acceptedConnections(), brokers[qsizetype(index)] == "refuses" ? 0 : 1);
        QCOMPARE(client.bootstrapState() == KafkaClusterClient::BootstrapState::Complete, code < 0);
        if (code < 0)
            return;
        const auto error = failed.at(0).at(0).value<KafkaError>();
        QCOMPARE(int(error.code), code);
        QCOMPARE(error.message, brokers.isEmpty() ? message : message.arg(addresses.join(", ")));
        QCOMPARE(error.causes.size(), brokers.size());
        for (qsizetype index = 0; index < error.causes.size(); ++index)
            QVERIFY2(error.causes[index].message.startsWith(addresses[index] + ": "), qPrintable(error.causes[index].message));
    }

    // An answer without brokers is a failure; when no broker of the metadata answers, the configured ones are asked.
    void refreshKeepsUsableMetadata_data()
    {
        QTest::addColumn<int>("emptyAnswers");
        QTest::addColumn<bool>("knownBrokerGone");
        QTest::addColumn<int>("failures"); // -1: the refresh succeeds

        QTest::newRow("known broker lists none, configured answers") << 1 << false << -1;
        QTest::newRow("known broker gone, configured answers") << 0 << true << -1;
        QTest::newRow("both list none") << 2 << false << 2;
        QTest::newRow("known broker gone, configured lists none") << 1 << true << 2;
    }

    void refreshKeepsUsableMetadata()
    {
        QFETCH(int, emptyAnswers);
        QFETCH(bool, knownBrokerGone);
        QFETCH(int, failures);

        // Configured: `configured`; the metadata places node 1 at `known` (the same broker unless it goes).
        FakeBroker configured(FakeBroker::Mode::Cluster);
        FakeBroker known(FakeBroker::Mode::Cluster);
        configured.topics = known.topics = { { QStringLiteral("orders"), { 1 } } };
        if (knownBrokerGone)
            configured.brokers = known.brokers = { { 1, known.port() } };
        auto client = bootstrapped(clusterAt(configured.port()));
        QVERIFY(client);
        const auto brokers = client->brokers();
        const auto topics = client->topics();
        QCOMPARE(brokers.size(), 1);
        if (knownBrokerGone)
            known.server().close();
        configured.emptyMetadataAnswers = emptyAnswers;

        std::optional<std::optional<KafkaError>> outcome;
        client->refreshMetadata(this, [&outcome](std::optional<KafkaError> error) { outcome = std::move(error); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
        QCOMPARE(configured.emptyMetadataAnswers, 0);
        QCOMPARE(outcome->has_value(), failures >= 0);
        QCOMPARE(client->brokers().size(), brokers.size());
        QCOMPARE(client->brokers().first().port, brokers.first().port);
        QCOMPARE(client->topics().size(), topics.size());
        QCOMPARE(client->findTopicPartition(QStringLiteral("orders"), 0).value().leaderId, 1);
        if (failures < 0)
            return;
        const KafkaError error = **outcome;
        QCOMPARE(error.message, QStringLiteral("No broker of the cluster answered the metadata request"));
        QCOMPARE(error.causes.size(), failures);
        const QString configuredAddress = QStringLiteral("127.0.0.1:%1: ").arg(configured.port());
        QVERIFY2(error.causes.last().message.startsWith(configuredAddress), qPrintable(error.causes.last().message));
    }

    void lookupsOutsideTheMetadataFail()
    {
        FakeBroker broker(FakeBroker::Mode::Cluster);
        broker.topics = { { QStringLiteral("orders"), { 1 } } };
        auto client = bootstrapped(clusterAt(broker.port()));
        QVERIFY(client);
        const auto missing = client->findTopicPartition(QStringLiteral("orders"), 1);
        QVERIFY(missing.isError() && missing.error().code == KafkaErrorCode::UnknownTopicOrPartition);
        const auto absent = client->brokerConnectionForId(7);
        QVERIFY(absent.isError() && absent.error().code == KafkaErrorCode::BrokerNotAvailable);
    }

    // Concurrent callers reopen a connection that failed before Ready once; a closed one reopens too.
    void failedAndClosedConnectionsAreReopened()
    {
        FakeBroker broker(FakeBroker::Mode::Cluster);
        auto client = bootstrapped(clusterAt(broker.port()));
        QVERIFY(client);
        QueuedSignalSpy ready(client.get(), &KafkaClusterClient::connectionReady);
        QueuedSignalSpy failed(client.get(), &KafkaClusterClient::connectionError);

        broker.hangUpOnApiVersions = 1;
        const auto first = client->brokerConnectionForId(1);
        QVERIFY(first.hasValue());
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.at(0).at(0).toInt(), 1);
        QTRY_COMPARE(first.value()->state(), KafkaConnection::State::Disconnected);
        int accepted = broker.acceptedConnections();

        std::vector<std::thread> callers;
        std::atomic<int> waiting { 4 };
        std::vector<KafkaConnection*> seen(4, nullptr);
        for (int caller = 0; caller < 4; ++caller) {
            callers.emplace_back([&, caller] {
                --waiting;
                while (waiting.load() > 0) { }
                for (int round = 0; round < 50; ++round) {
                    const auto again = client->brokerConnectionForId(1);
                    seen[caller] = again.hasValue() ? again.value() : nullptr;
                }
            });
        }
        for (auto& caller : callers)
            caller.join();
        for (KafkaConnection* connection : seen)
            QCOMPARE(connection, first.value());
        QVERIFY(ready.wait(5000));
        QCOMPARE(ready.at(0).at(0).toInt(), 1);
        QVERIFY(answers(*client, 1));
        QCOMPARE(broker.acceptedConnections(), ++accepted);
        QCOMPARE(failed.count(), 1);

        broker.closeAll();
        QTRY_COMPARE(first.value()->state(), KafkaConnection::State::Disconnected);
        QVERIFY(answers(*client, 1));
        QCOMPARE(client->brokerConnectionForId(1).value(), first.value());
        QCOMPARE(broker.acceptedConnections(), ++accepted);
    }

    // Teardown aborts sockets still connecting (bootstrap, and a broker connection with a request queued).
    void destroyWhileConnecting()
    {
        BlackholeListener blackhole;
        if (!blackhole.full)
            QSKIP("The accept queue of the listening socket could not be filled");
        {
            auto client = std::make_unique<KafkaClusterClient>(QStringLiteral("skelvane-test"), clusterAt(blackhole.port));
            client->bootstrap();
            QTest::qWait(200);
            QCOMPARE(client->bootstrapState(), KafkaClusterClient::BootstrapState::Connecting);
            QElapsedTimer timer;
            timer.start();
            client.reset();
            QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        }

        FakeBroker broker(FakeBroker::Mode::Cluster);
        broker.brokers = { { 1, 0 }, { 2, blackhole.port } };
        auto client = bootstrapped(clusterAt(broker.port()));
        QVERIFY(client);
        QVERIFY(answers(*client, 1));
        const auto stuck = client->brokerConnectionForId(2);
        QVERIFY(stuck.hasValue());
        auto pending = sendMetadataRequest(stuck.value(), this);
        QTest::qWait(200);
        QCOMPARE(stuck.value()->state(), KafkaConnection::State::Connecting);
        QElapsedTimer timer;
        timer.start();
        client.reset();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE(broker.openConnections(), 0);
        QTest::qWait(100);
        QVERIFY(!pending->has_value() || (*pending)->isError());
    }

    // Certificate and key files are read at once and within their limit: a device, FIFO,
    // directory or oversized file in their place fails the bootstrap at once, naming the
    // file, and the client goes without waiting; a good file leads on to the broker.
    void certificateFilesAreReadAtOnce_data()
    {
        QTest::addColumn<QString>("setting"); // "CA", "certificate" or "key"
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("why"); // empty: the file is taken
        const QString notRegular = QStringLiteral("it is not a regular file");
        for (const char* setting : { "CA", "certificate", "key" }) {
            QTest::addRow("%s: device", setting) << setting << "device" << notRegular;
            QTest::addRow("%s: FIFO", setting) << setting << "FIFO" << notRegular;
            QTest::addRow("%s: directory", setting) << setting << "directory" << notRegular;
            QTest::addRow("%s: oversized sparse file", setting) << setting << "oversized" << "more than 1048576 bytes";
            QTest::addRow("%s: good file", setting) << setting << "good" << QString();
        }
    }

    void certificateFilesAreReadAtOnce()
    {
        QFETCH(QString, setting);
        QFETCH(QString, file);
        QFETCH(QString, why);

        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        if (system.isEmpty())
            QSKIP("No system certificate to stand for a good certificate file");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString goodCertificate = dir.filePath("certificate.pem");
        const QString goodKey = dir.filePath("key.pem");
        QVERIFY(writeFile(goodCertificate, system.first().toPem()) && writeFile(goodKey, testKey));
        QString path = setting == "key" ? goodKey : goodCertificate;
        if (file == "device") {
            path = "/dev/zero";
        } else if (file == "FIFO") {
            path = dir.filePath("fifo.pem");
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (file == "directory") {
            path = dir.filePath("directory.pem");
            QVERIFY(QDir().mkpath(path));
        } else if (file == "oversized") {
            path = dir.filePath("huge.pem");
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(2) << 30));
        }
        FakeBroker broker(FakeBroker::Mode::Cluster);
        Config::Cluster cluster = clusterAt(broker.port());
        cluster.protocol = Config::Protocol::Ssl;
        cluster.ssl.serverCertificateValidation = Config::SslCertificateValidation::None;
        if (setting == "CA") {
            cluster.ssl.serverCaCertificatePaths = { path };
        } else {
            cluster.ssl.clientCertificatePath = setting == "certificate" ? path : goodCertificate;
            cluster.ssl.clientKeyPath = setting == "key" ? path : goodKey;
        }

        auto client = std::make_unique<KafkaClusterClient>(QStringLiteral("skelvane-test"), cluster);
        // Should the network thread wait in opening the FIFO after all, a writer that
        // comes and goes lets it go on, so that the client can be destroyed.
        const auto releaseFifo = qScopeGuard([&] {
            if (file != "FIFO")
                return;
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        });
        QSignalSpy failed(client.get(), &KafkaClusterClient::bootstrapError);
        client->bootstrap();
        if (why.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(broker.acceptedConnections(), 1, 1000);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 1000));
            const KafkaError error = failed.at(0).at(0).value<KafkaError>();
            QCOMPARE(error.causes.size(), 1);
            const QString message = error.causes.first().message;
            QVERIFY2(message.contains("'" + path + "': ") && message.contains(why), qPrintable(message));
            QCOMPARE(broker.acceptedConnections(), 0);
        }
        QElapsedTimer timer;
        timer.start();
        client.reset();
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(KafkaClusterClientTest)
#include "KafkaClusterClientTest.moc"
