#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

#include "CatalogdProcess.h"
#include "RawHttp.h"
#include "tests/support/NameRows.h"

using RawHttp::CatalogPage;
using RawHttp::Response;

namespace {

const QString Password = QStringLiteral("admin-pass");
const QString Code = QStringLiteral("4321");

QByteArray examineTarget(const QByteArray &query)
{
    return "/adminphp/to_examine.php?" + query;
}

QByteArray passQuery(const QString &password)
{
    return "pass=" + RawHttp::encode(password);
}

struct FormPart
{
    QByteArray name;
    QByteArray value;
    QByteArray fileName; // a file part when set
};

QByteArray formBody(const QList<FormPart> &parts, const QByteArray &boundary)
{
    QByteArray body;
    for (const FormPart &p : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + '"';
        if (!p.fileName.isNull())
            body += "; filename=\"" + p.fileName + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + p.value + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

Response post(quint16 port, const QByteArray &target, const QByteArray &contentType, const QByteArray &body)
{
    return RawHttp::send(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                                       + contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
                                       + "\r\n\r\n" + body);
}

// Two clients: the one a test attacks with, and everyone else.
const QHostAddress Attacker(QStringLiteral("127.0.0.1"));
const QHostAddress Other(QStringLiteral("127.0.0.2"));

QByteArray getRequest(const QByteArray &target, const QList<QByteArray> &headers = {})
{
    QByteArray r = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (const QByteArray &h : headers)
        r += h + "\r\n";
    return r + "\r\n";
}

QByteArray uploadRequest(const QByteArray &code, const QByteArray &content = "payload",
                         const QByteArray &fileName = "guess.bin")
{
    const QByteArray body = formBody({{"category", "工具", {}}, {"title", "t", {}},
                                      {"licence", "免费", {}}, {"file", content, fileName},
                                      {"code", code, {}}},
                                     "XyZ");
    return "POST /adminphp/index.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
           "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sockets that a test opens from one address and keeps until it ends.
std::vector<std::unique_ptr<QTcpSocket>> openMany(quint16 port, int count, const QByteArray &send)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->setReadBufferSize(1); // a client that does not read
        s->bind(Attacker);
        s->connectToHost(QStringLiteral("127.0.0.1"), port);
        s->write(send);
        sockets.push_back(std::move(s));
    }
    for (auto &s : sockets)
        s->waitForBytesWritten(100);
    return sockets;
}

// An item file is never shown as a page, script or image on the catalogue's site.
void verifyInertDownload(const Response &r)
{
    QCOMPARE(r.header("content-type"), QByteArray("application/octet-stream"));
    QCOMPARE(r.header("content-disposition"), QByteArray("attachment"));
    QCOMPARE(r.header("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(r.header("content-security-policy"), QByteArray("sandbox"));
    QVERIFY(r.header("date").endsWith(" GMT"));
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

namespace {

// What a file's Repr-Digest must read, worked out here independently of catalogd.
QByteArray reprDigest(const QByteArray &content)
{
    return "sha-256=:" + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64() + ':';
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestCatalogd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void refusesATakenPort();
    void configFileAndPrivateCredentials();

    void listPages_data();
    void listPages();
    void recordsAreWellFormed_data();
    void recordsAreWellFormed();

    void operationCodes_data();
    void operationCodes();
    void approveThenList();
    void deleteThenGone();
    void changePasswordPersists();
    void changeSecurityCodeKeepsZeros();
    void credentialsWithReservedCharacters();

    void ranges_data();
    void ranges();
    void rangesNameTheirFile_data();
    void rangesNameTheirFile();
    void throttledDownloadCompletes();

    void hostileRequests_data();
    void hostileRequests();
    void pipelinedRequests();

    void uploads_data();
    void uploads();
    void uploadWithCurl();
    void oversizedUploadWithCurl();
    void uploadPageInChromium();

    void guessesAreLimited_data();
    void guessesAreLimited();
    void listAnsweredDuringPasswordFlood();
    void connectionsPerAddressAreCapped();
    void headDeadlineFromTheStart_data();
    void headDeadlineFromTheStart();
    void longestWaitingMakesRoom_data();
    void longestWaitingMakesRoom();
    void descriptorExhaustionRecovers();
    void unreadPipelinesAreBounded();
    void spoolIsCapped();
    void slowBodyIsDropped();
    void trustedProxyNamesTheClient();
    void itemFilesThroughTheProxy();
    void olderFolderGetsItsDigests();
    void stopsGracefully();
    void orphanFilesGoAtStart();
    void twoInstancesShareTheCatalogue();

    void statisticsCountsVisits();
    void concurrentClients();
    void concurrentDeletesOfOneItem();
    void logHasNoSecrets();

private:
    CatalogPage adminList(CatalogdProcess &server, int cz, const QByteArray &extra = "page=1");
    QByteArray demoFile(const QString &name) const;

    CatalogdProcess m_server; // the demo catalogue, never changed by the tests that use it
};

void TestCatalogd::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    QVERIFY(m_server.output().contains(QStringLiteral("catalogd: administrator password: admin-pass\n")));
    QVERIFY(m_server.output().contains(QStringLiteral("catalogd: security code: 4321\n")));
}

void TestCatalogd::rejectsBadOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString data = QStringLiteral("--data");
    const QString dir = QDir::temp().filePath(QStringLiteral("catalogd-never-created"));
    const QString listen = QStringLiteral("--listen");
    const QString local = QStringLiteral("127.0.0.1:0");
    QTest::newRow("host name instead of address") << QStringList{listen, QStringLiteral("localhost:0"), data, dir} << "--listen";
    QTest::newRow("port missing") << QStringList{listen, QStringLiteral("127.0.0.1"), data, dir} << "--listen";
    QTest::newRow("port too large") << QStringList{listen, QStringLiteral("127.0.0.1:65536"), data, dir} << "--listen";
    QTest::newRow("data missing") << QStringList{listen, local} << "--data";
    QTest::newRow("page size zero") << QStringList{listen, local, data, dir, QStringLiteral("--page-size"), QStringLiteral("0")} << "--page-size";
    QTest::newRow("page size not a number") << QStringList{listen, local, data, dir, QStringLiteral("--page-size"), QStringLiteral("x")} << "--page-size";
    QTest::newRow("security code one") << QStringList{listen, local, data, dir, QStringLiteral("--security-code"), QStringLiteral("01")} << "--security-code";
    QTest::newRow("security code letters") << QStringList{listen, local, data, dir, QStringLiteral("--security-code"), QStringLiteral("abc")} << "--security-code";
    QTest::newRow("password with control character") << QStringList{listen, local, data, dir, QStringLiteral("--admin-password"), QStringLiteral("a\tb")} << "--admin-password";
    QTest::newRow("upload limit zero") << QStringList{listen, local, data, dir, QStringLiteral("--max-upload-size"), QStringLiteral("0")} << "--max-upload-size";
    QTest::newRow("negative rate") << QStringList{listen, local, data, dir, QStringLiteral("--rate-limit"), QStringLiteral("-1")} << "--rate-limit";
    const QString database = QStringLiteral("--database");
    QTest::newRow("database password in user part") << QStringList{listen, local, data, dir, database, QStringLiteral("postgresql://u:secret@127.0.0.1/c")} << "--database";
    QTest::newRow("database empty password") << QStringList{listen, local, data, dir, database, QStringLiteral("postgresql://u:@127.0.0.1/c")} << "--database";
    QTest::newRow("database password in query") << QStringList{listen, local, data, dir, database, QStringLiteral("postgresql://u@127.0.0.1/c?sslmode=require&password=secret")} << "--database";
    QTest::newRow("database password key encoded") << QStringList{listen, local, data, dir, database, QStringLiteral("postgres://127.0.0.1/c?%70assword=secret")} << "--database";
    QTest::newRow("metrics allow a name") << QStringList{listen, local, data, dir, QStringLiteral("--metrics-allow"), QStringLiteral("prometheus.example")} << "--metrics-allow";
    QTest::newRow("access log format unknown") << QStringList{listen, local, data, dir, QStringLiteral("--access-log-format"), QStringLiteral("xml")} << "--access-log-format";
    QTest::newRow("two one-shot commands") << QStringList{data, dir, QStringLiteral("--export"), QStringLiteral("a"), QStringLiteral("--backup"), QStringLiteral("b")} << "--export";
    QTest::newRow("since without audit") << QStringList{data, dir, QStringLiteral("--since"), QStringLiteral("2026-01-01")} << "--since";
    QTest::newRow("since not a day") << QStringList{data, dir, QStringLiteral("--audit"), QStringLiteral("--since"), QStringLiteral("yesterday")} << "--since";
    static QTemporaryDir configs;
    QFile config(configs.filePath(QStringLiteral("command.conf")));
    if (config.open(QIODevice::WriteOnly))
        config.write("page-size = 5\nexport = /tmp/catalogue.jsonl\n");
    QTest::newRow("command in a config file") << QStringList{QStringLiteral("--config"), config.fileName(), listen, local, data, dir} << "command.conf:2: export is a command";
}

void TestCatalogd::rejectsBadOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess p;
    p.start(QStringLiteral(TAVREL_CATALOGD_PATH), args);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(QString::fromUtf8(p.readAllStandardError()).contains(message), qPrintable(message));
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("catalogd-never-created"))));
}

void TestCatalogd::refusesATakenPort()
{
    QTemporaryDir dir;
    QProcess p;
    p.start(QStringLiteral(TAVREL_CATALOGD_PATH), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(m_server.port()),
                                                   QStringLiteral("--data"), dir.path()});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("cannot listen")));
    QVERIFY(p.readAllStandardOutput().isEmpty());

    // The failed start did not use up the one time the credentials are shown.
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.demo = false;
    options.dataDir = dir.path();
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    QVERIFY(server.output().contains(QStringLiteral("catalogd: administrator password: admin-pass\n")));
}

// What a service is started with: --version, a config file under the command line, the password
// from a file, and made-up credentials in a file only the server's user reads, not on stdout.
void TestCatalogd::configFileAndPrivateCredentials()
{
    QProcess version;
    version.start(QStringLiteral(TAVREL_CATALOGD_PATH), {QStringLiteral("--version")});
    QVERIFY(version.waitForFinished(20000));
    QCOMPARE(version.exitCode(), 0);
    QVERIFY(version.readAllStandardOutput().startsWith("catalogd "));

    QTemporaryDir dir;
    auto write = [&](const QString &name, const QByteArray &text) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    const QString credentials = dir.filePath(QStringLiteral("credentials"));
    QVERIFY(write(QStringLiteral("password"), "from-a-file\n"));
    QVERIFY(write(QStringLiteral("catalogd.conf"),
                  "# a service's settings\nlisten = 127.0.0.1:1\npage-size = 5\ndemo = true\n"
                  "demo-max-file-size = 1000\nadmin-password-file = "
                  + dir.filePath(QStringLiteral("password")).toUtf8() + "\ncredentials-file = "
                  + credentials.toUtf8() + "\n"));
    QVERIFY(write(QStringLiteral("bad.conf"), "page-size = 5\nno-such-key = 1\n"));

    QProcess bad;
    bad.start(QStringLiteral(TAVREL_CATALOGD_PATH),
              {QStringLiteral("--config"), dir.filePath(QStringLiteral("bad.conf")),
               QStringLiteral("--data"), dir.filePath(QStringLiteral("unused"))});
    QVERIFY(bad.waitForFinished(20000));
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(bad.readAllStandardError().contains("bad.conf:2"));

    // A credentials file that cannot be written ends the start with nothing stored: the next
    // start makes and shows new ones.
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    QStringList unwritable{QStringLiteral("--config"), dir.filePath(QStringLiteral("catalogd.conf")),
                           QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                           QStringLiteral("--data"), dataDir, QStringLiteral("--credentials-file"),
                           dir.filePath(QStringLiteral("missing/credentials"))};
    QString error;
    const QString database = CatalogdProcess::databaseFor(dataDir, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (!database.isEmpty())
        unwritable << QStringLiteral("--database") << database;
    QProcess lost;
    lost.start(QStringLiteral(TAVREL_CATALOGD_PATH), unwritable);
    QVERIFY(lost.waitForFinished(20000));
    QCOMPARE(lost.exitCode(), 1);
    QVERIFY(lost.readAllStandardError().contains("cannot write the credentials file"));

    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.demo = false; // from the file
    options.adminPassword.clear();
    options.securityCode.clear();
    options.dataDir = dataDir;
    options.extraArgs = {QStringLiteral("--config"), dir.filePath(QStringLiteral("catalogd.conf"))};
    QVERIFY2(server.start(options), qPrintable(server.errorString())); // --listen given wins
    const CatalogPage page = RawHttp::parseCatalogPage(
            RawHttp::get(server.port(), "/adminphp/admin_upload.php?page=1").body);
    QCOMPARE(page.records.size(), 20); // --page-size 20 given wins, the demo from the file
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=0&pass=from-a-file")).body, QByteArray("0"));

    QFile file(credentials);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(server.output()));
    QCOMPARE(file.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                    | QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions());
    static const QRegularExpression code(QStringLiteral("security code: (\\d{8})\n"));
    const QRegularExpressionMatch m = code.match(QString::fromUtf8(file.readAll()));
    QVERIFY(m.hasMatch());
    QVERIFY(!server.output().contains(m.captured(1)));
    QVERIFY(!server.output().contains(QStringLiteral("from-a-file")));
    QVERIFY(server.output().contains(QStringLiteral("first-start credentials written to")));
}

CatalogPage TestCatalogd::adminList(CatalogdProcess &server, int cz, const QByteArray &extra)
{
    const Response r = RawHttp::get(server.port(),
                                    examineTarget("cz=" + QByteArray::number(cz) + '&' + passQuery(Password) + '&' + extra));
    return RawHttp::parseCatalogPage(r.body);
}

QByteArray TestCatalogd::demoFile(const QString &name) const
{
    return fileBytes(QDir(m_server.dataDir()).filePath(QStringLiteral("up/") + name));
}

// The demo catalogue: 30 administrator items, 26 approved user items, 4 awaiting review.
void TestCatalogd::listPages_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("recordCount");
    QTest::addColumn<QString>("pageCount");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("firstTitle");

    const QByteArray admin = "/adminphp/admin_upload.php?";
    const QByteArray users = "/adminphp/users_upload.php?";
    const QString newestAdmin = QStringLiteral("工具\\补丁");
    const QString newestUser = QStringLiteral("网友推荐：万能格式转换");
    QTest::newRow("admin page 1") << admin + "page=1" << "30" << "2" << 20 << newestAdmin;
    QTest::newRow("admin page 2") << admin + "page=2" << "30" << "2" << 10 << QStringLiteral("Chess Trainer");
    QTest::newRow("users page 1") << users + "page=1" << "26" << "2" << 20 << newestUser;
    QTest::newRow("users page 2") << users + "page=2" << "26" << "2" << 6 << QStringLiteral("Cron Helper");
    QTest::newRow("page missing") << admin << "30" << "2" << 20 << newestAdmin;
    QTest::newRow("page empty") << admin + "page=" << "30" << "2" << 20 << newestAdmin;
    QTest::newRow("page zero") << users + "page=0" << "26" << "2" << 20 << newestUser;
    QTest::newRow("page negative") << users + "page=-3" << "26" << "2" << 20 << newestUser;
    QTest::newRow("page not a number") << admin + "page=abc" << "30" << "2" << 20 << newestAdmin;
    QTest::newRow("page past the end") << admin + "page=3" << "30" << "2" << 10 << QStringLiteral("Chess Trainer");
    QTest::newRow("page huge") << admin + "page=99999999999999999999999999" << "30" << "2" << 10 << QStringLiteral("Chess Trainer");
    QTest::newRow("search chinese in title and category")
            << admin + "page=1&q=" + RawHttp::encode(QStringLiteral("补丁")) << "5" << "1" << 5 << newestAdmin;
    QTest::newRow("search sent as raw utf-8") << admin + "page=1&q=" + QStringLiteral("补丁").toUtf8() << "5" << "1" << 5
                                              << newestAdmin;
    QTest::newRow("search with a raw blank") << admin + "page=1&q=Easy Backup" << "1" << "1" << 1
                                             << QStringLiteral("Easy Backup 2.1");
    QTest::newRow("search ignores case") << admin + "page=1&q=" + RawHttp::encode(QStringLiteral("easy BACKUP"))
                                         << "1" << "1" << 1 << QStringLiteral("Easy Backup 2.1");
    QTest::newRow("search matches category") << users + "page=1&q=games" << "4" << "1" << 4
                                             << QStringLiteral("Space Invaders Remake");
    QTest::newRow("search stays within its list") << users + "page=1&q=" + RawHttp::encode(QStringLiteral("待审核"))
                                                  << "0" << "0" << 0 << QString();
    QTest::newRow("search without match") << admin + "page=1&q=zzzz" << "0" << "0" << 0 << QString();
    QTest::newRow("search percent is no wildcard") << admin + "page=1&q=%25" << "0" << "0" << 0 << QString();
    QTest::newRow("search underscore is no wildcard") << admin + "page=1&q=_" << "0" << "0" << 0 << QString();
    QTest::newRow("search quote") << admin + "page=1&q=%27%20OR%201%3D1%20--" << "0" << "0" << 0 << QString();
    QTest::newRow("search empty is the whole list") << admin + "page=1&q=" << "30" << "2" << 20 << newestAdmin;
    QTest::newRow("search backslash") << admin + "page=1&q=%5C" << "1" << "1" << 1 << newestAdmin;
    QTest::newRow("search plus is literal") << admin + "page=1&q=a+b" << "0" << "0" << 0 << QString();
    QTest::newRow("admin list all items") << examineTarget("cz=2&" + passQuery(Password) + "&page=1") << "60" << "3"
                                          << 20 << QStringLiteral("待审核：内存清理");
    QTest::newRow("admin list awaiting review") << examineTarget("cz=3&" + passQuery(Password) + "&page=1") << "4"
                                                << "1" << 4 << QStringLiteral("待审核：内存清理");
    QTest::newRow("admin list search") << examineTarget("cz=2&" + passQuery(Password) + "&page=1&q=pinball") << "1"
                                       << "1" << 1 << QStringLiteral("Pending Pinball");
    QTest::newRow("admin list last page") << examineTarget("cz=2&" + passQuery(Password) + "&page=3") << "60" << "3"
                                          << 20 << QString();
}

void TestCatalogd::listPages()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, recordCount);
    QFETCH(QString, pageCount);
    QFETCH(int, rows);
    QFETCH(QString, firstTitle);

    const Response r = RawHttp::get(m_server.port(), target);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, 200);
    QVERIFY(r.header("content-type").contains("charset=utf-8"));
    const CatalogPage page = RawHttp::parseCatalogPage(r.body);
    QVERIFY2(page.valid, r.body.left(200).constData());
    QCOMPARE(page.recordCount, recordCount);
    QCOMPARE(page.pageCount, pageCount);
    QCOMPARE(page.records.size(), rows);
    if (!firstTitle.isEmpty())
        QCOMPARE(page.records.first().value(1), firstTitle);
}

void TestCatalogd::recordsAreWellFormed_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("admin") << QByteArray("/adminphp/admin_upload.php?page=1");
    QTest::newRow("users") << QByteArray("/adminphp/users_upload.php?page=2");
    QTest::newRow("all items") << examineTarget("cz=2&" + passQuery(Password) + "&page=2");
}

void TestCatalogd::recordsAreWellFormed()
{
    QFETCH(QByteArray, target);
    const CatalogPage page = RawHttp::parseCatalogPage(RawHttp::get(m_server.port(), target).body);
    QVERIFY(page.valid);
    QVERIFY(!page.records.isEmpty());
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QString previous = QStringLiteral("9999");
    for (const QStringList &record : page.records) {
        QCOMPARE(record.size(), 6);
        QVERIFY2(time.match(record[3]).hasMatch(), qPrintable(record[3]));
        QVERIFY2(record[3] <= previous, "newest first");
        previous = record[3];
        QVERIFY(!record[4].isEmpty() && !record[4].contains(u'/') && !record[4].contains(u'\\'));
        bool ok = false;
        QVERIFY(record[5].toLongLong(&ok) > 0 && ok);
        // Field 4 names the file under up/.
        const Response file = RawHttp::get(m_server.port(), "/adminphp/up/" + RawHttp::encode(record[4]), {}, "HEAD");
        QCOMPARE(file.status, 200);
    }
}

void TestCatalogd::operationCodes_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply"); // exact, or a trailer when it starts with "?"

    const QByteArray right = passQuery(Password);
    const QByteArray wrong = passQuery(QStringLiteral("admin-pasS"));
    QTest::newRow("0 right password") << "cz=0&" + right << 200 << QByteArray("0");
    QTest::newRow("0 wrong password") << "cz=0&" + wrong << 200 << QByteArray("1");
    QTest::newRow("0 password missing") << QByteArray("cz=0") << 200 << QByteArray("1");
    QTest::newRow("0 password empty") << QByteArray("cz=0&pass=") << 200 << QByteArray("1");
    QTest::newRow("0 password with a tail") << "cz=0&" + right + "x" << 200 << QByteArray("1");
    QTest::newRow("1 wrong password") << "cz=1&" + wrong + "&topass=new" << 200 << QByteArray("1");
    QTest::newRow("1 empty new password") << "cz=1&" + right + "&topass=" << 200 << QByteArray("2");
    QTest::newRow("1 control character in new password") << "cz=1&" + right + "&topass=a%01b" << 200 << QByteArray("2");
    QTest::newRow("2 right password") << "cz=2&" + right + "&page=1" << 200 << QByteArray("?60?3");
    QTest::newRow("2 wrong password") << "cz=2&" + wrong + "&page=1" << 200 << QByteArray("?TtbBa?0?0");
    QTest::newRow("3 right password") << "cz=3&" + right + "&page=1" << 200 << QByteArray("?4?1");
    QTest::newRow("3 wrong password") << "cz=3&" + wrong + "&page=1" << 200 << QByteArray("?TtbBa?0?0");
    QTest::newRow("4 wrong password") << "cz=4&" + wrong + "&id=57" << 200 << QByteArray("1");
    QTest::newRow("4 id missing") << "cz=4&" + right << 200 << QByteArray("2");
    QTest::newRow("4 id not a number") << "cz=4&" + right + "&id=5x" << 200 << QByteArray("2");
    QTest::newRow("4 id negative") << "cz=4&" + right + "&id=-5" << 200 << QByteArray("2");
    QTest::newRow("4 id huge") << "cz=4&" + right + "&id=99999999999999999999999" << 200 << QByteArray("2");
    QTest::newRow("4 unknown id") << "cz=4&" + right + "&id=99999" << 200 << QByteArray("3");
    QTest::newRow("5 wrong password") << "cz=5&" + wrong + "&id=57" << 200 << QByteArray("1");
    QTest::newRow("5 unknown id") << "cz=5&" + right + "&id=0" << 200 << QByteArray("3");
    QTest::newRow("6 right password") << "cz=6&" + right << 200 << QByteArray("4321");
    QTest::newRow("6 wrong password") << "cz=6&" + wrong << 200 << QByteArray("1");
    QTest::newRow("7 wrong password") << "cz=7&" + wrong + "&topass=55" << 200 << QByteArray("1");
    QTest::newRow("7 code one") << "cz=7&" + right + "&topass=1" << 200 << QByteArray("2");
    QTest::newRow("7 code reading as one") << "cz=7&" + right + "&topass=001" << 200 << QByteArray("2");
    QTest::newRow("7 code with letters") << "cz=7&" + right + "&topass=12ab" << 200 << QByteArray("2");
    QTest::newRow("7 code missing") << "cz=7&" + right << 200 << QByteArray("2");
    QTest::newRow("unknown code") << "cz=8&" + right << 400 << QByteArray("1");
    QTest::newRow("code missing") << right << 400 << QByteArray("1");
    QTest::newRow("code not a number") << "cz=x&" + right << 400 << QByteArray("1");
    QTest::newRow("code with sign") << "cz=%2B0&" + right << 400 << QByteArray("1");
    QTest::newRow("no query at all") << QByteArray() << 400 << QByteArray("1");
}

void TestCatalogd::operationCodes()
{
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    const Response r = RawHttp::get(m_server.port(), examineTarget(query));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, status);
    if (reply.startsWith('?'))
        QVERIFY2(r.body.endsWith(reply), r.body.right(40).constData());
    else
        QCOMPARE(r.body, reply);
    // None of these rows may change anything.
    QCOMPARE(adminList(m_server, 2).recordCount, QStringLiteral("60"));
    QCOMPARE(adminList(m_server, 3).recordCount, QStringLiteral("4"));
}

void TestCatalogd::approveThenList()
{
    CatalogdProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const CatalogPage pending = adminList(server, 3);
    QCOMPARE(pending.recordCount, QStringLiteral("4"));
    const QStringList item = pending.records.at(1);
    QCOMPARE(item[1], QStringLiteral("Pending Pinball"));

    const Response r = RawHttp::get(server.port(), examineTarget("cz=4&" + passQuery(Password) + "&id=" + item[5].toUtf8()));
    QCOMPARE(r.body, QByteArray("0"));

    QCOMPARE(adminList(server, 3).recordCount, QStringLiteral("3"));
    const CatalogPage users = RawHttp::parseCatalogPage(
            RawHttp::get(server.port(), "/adminphp/users_upload.php?page=1&q=pinball").body);
    QCOMPARE(users.recordCount, QStringLiteral("1"));
    QCOMPARE(users.records.first(), item);
    QCOMPARE(RawHttp::parseCatalogPage(RawHttp::get(server.port(), "/adminphp/users_upload.php?page=1").body).recordCount,
             QStringLiteral("27"));
    // Approving again is harmless.
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=4&" + passQuery(Password) + "&id=" + item[5].toUtf8())).body,
             QByteArray("0"));
    QCOMPARE(adminList(server, 2).recordCount, QStringLiteral("60"));
}

void TestCatalogd::deleteThenGone()
{
    CatalogdProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const CatalogPage before = RawHttp::parseCatalogPage(RawHttp::get(server.port(), "/adminphp/admin_upload.php?page=1").body);
    const QStringList item = before.records.at(2);
    const QByteArray fileTarget = "/adminphp/up/" + RawHttp::encode(item[4]);
    QCOMPARE(RawHttp::get(server.port(), fileTarget).status, 200);

    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=5&" + passQuery(Password) + "&id=" + item[5].toUtf8())).body,
             QByteArray("0"));

    const CatalogPage after = RawHttp::parseCatalogPage(RawHttp::get(server.port(), "/adminphp/admin_upload.php?page=1").body);
    QCOMPARE(after.recordCount, QStringLiteral("29"));
    for (const QStringList &record : after.records)
        QVERIFY(record[5] != item[5]);
    QCOMPARE(adminList(server, 2).recordCount, QStringLiteral("59"));
    QCOMPARE(RawHttp::get(server.port(), fileTarget).status, 404);
    QVERIFY(!QFile::exists(QDir(server.dataDir()).filePath(QStringLiteral("up/") + item[4])));
    // The client's HTTP stack may send the same delete again: done already, not "no such item",
    // which would log the administrator out. A deleted item cannot be approved.
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=5&" + passQuery(Password) + "&id=" + item[5].toUtf8())).body,
             QByteArray("0"));
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=4&" + passQuery(Password) + "&id=" + item[5].toUtf8())).body,
             QByteArray("3"));
    QCOMPARE(adminList(server, 2).recordCount, QStringLiteral("59"));
}

void TestCatalogd::changePasswordPersists()
{
    QTemporaryDir dir;
    CatalogdProcess::Options options;
    options.dataDir = dir.path();
    options.demo = false;
    auto server = std::make_unique<CatalogdProcess>();
    QVERIFY2(server->start(options), qPrintable(server->errorString()));

    const QString next = QStringLiteral("新密码&#%+ 1");
    Response r = RawHttp::get(server->port(), examineTarget("cz=1&" + passQuery(Password) + "&topass=" + RawHttp::encode(next)));
    QCOMPARE(r.body, QByteArray("0"));
    QCOMPARE(RawHttp::get(server->port(), examineTarget("cz=0&" + passQuery(Password))).body, QByteArray("1"));
    QCOMPARE(RawHttp::get(server->port(), examineTarget("cz=0&" + passQuery(next))).body, QByteArray("0"));
    // The old password no longer opens anything that needs it.
    QCOMPARE(RawHttp::get(server->port(), examineTarget("cz=6&" + passQuery(Password))).body, QByteArray("1"));

    server.reset();
    // An upload cut off by the stop is thrown away on the next start.
    QFile leftover(dir.filePath(QStringLiteral("tmp/upload-cutoff")));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    server = std::make_unique<CatalogdProcess>();
    options.adminPassword = QStringLiteral("ignored-now");
    QVERIFY2(server->start(options), qPrintable(server->errorString()));
    QVERIFY(!leftover.exists());
    QVERIFY2(!server->output().contains(QStringLiteral("administrator password")), "credentials are printed on the first start only");
    QCOMPARE(RawHttp::get(server->port(), examineTarget("cz=0&" + passQuery(next))).body, QByteArray("0"));
    QCOMPARE(RawHttp::get(server->port(), examineTarget("cz=0&" + passQuery(options.adminPassword))).body, QByteArray("1"));
    QCOMPARE(RawHttp::get(server->port(), examineTarget("cz=6&" + passQuery(next))).body, QByteArray("4321"));
}

void TestCatalogd::changeSecurityCodeKeepsZeros()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.demo = false;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=7&" + passQuery(Password) + "&topass=0070")).body, QByteArray("0"));
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=6&" + passQuery(Password))).body, QByteArray("0070"));
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=7&" + passQuery(Password) + "&topass=01")).body, QByteArray("2"));
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=6&" + passQuery(Password))).body, QByteArray("0070"));
}

void TestCatalogd::credentialsWithReservedCharacters()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.demo = false;
    options.adminPassword = QStringLiteral("p&s#w %+=密码");
    options.securityCode = QStringLiteral("007");
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=0&" + passQuery(options.adminPassword))).body, QByteArray("0"));
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=6&" + passQuery(options.adminPassword))).body, QByteArray("007"));
    // Sent unencoded, the "&" cuts the password short: rejected, not misread.
    QCOMPARE(RawHttp::get(server.port(), examineTarget("cz=0&pass=p&s%23w")).body, QByteArray("1"));
}

void TestCatalogd::ranges_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("length"); // -1: to the end

    const QString big = QStringLiteral("text-editor.zip"); // capped at 200000 bytes in tests
    QTest::newRow("whole file") << big << QByteArray() << 200 << qint64(0) << qint64(-1);
    QTest::newRow("first bytes") << big << QByteArray("bytes=0-99") << 206 << qint64(0) << qint64(100);
    QTest::newRow("one byte") << big << QByteArray("bytes=0-0") << 206 << qint64(0) << qint64(1);
    QTest::newRow("last bytes") << big << QByteArray("bytes=-100") << 206 << qint64(199900) << qint64(100);
    QTest::newRow("resume from the middle") << big << QByteArray("bytes=123456-") << 206 << qint64(123456) << qint64(-1);
    QTest::newRow("end beyond the file") << big << QByteArray("bytes=199990-300000") << 206 << qint64(199990) << qint64(10);
    QTest::newRow("start at the end") << big << QByteArray("bytes=200000-") << 416 << qint64(0) << qint64(0);
    QTest::newRow("start past the end") << big << QByteArray("bytes=500000-600000") << 416 << qint64(0) << qint64(0);
    QTest::newRow("several ranges give the whole") << big << QByteArray("bytes=0-1,4-5") << 200 << qint64(0) << qint64(-1);
    QTest::newRow("malformed gives the whole") << big << QByteArray("bytes=x-y") << 200 << qint64(0) << qint64(-1);
    QTest::newRow("tiny file") << QStringLiteral("tiny-notes.txt") << QByteArray("bytes=2-") << 206 << qint64(2) << qint64(3);
    QTest::newRow("chinese file name") << QStringLiteral("系统补丁合集.zip") << QByteArray("bytes=-5") << 206 << qint64(199995) << qint64(5);
    QTest::newRow("blank in file name") << QStringLiteral("read me.txt") << QByteArray() << 200 << qint64(0) << qint64(-1);
}

void TestCatalogd::ranges()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, length);

    const QByteArray whole = demoFile(file);
    QVERIFY(!whole.isEmpty());
    QList<QByteArray> headers;
    if (!range.isEmpty())
        headers << "Range: " + range;
    const Response r = RawHttp::get(m_server.port(), "/adminphp/up/" + RawHttp::encode(file), headers);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, status);
    QCOMPARE(r.header("accept-ranges").isEmpty() && status != 416, false);
    verifyInertDownload(r);
    if (status == 416) {
        QCOMPARE(r.header("content-range"), "bytes */" + QByteArray::number(whole.size()));
        return;
    }
    const QByteArray expected = whole.mid(first, length);
    QCOMPARE(r.header("content-length"), QByteArray::number(expected.size()));
    // The digest of the whole file, on a range too.
    QCOMPARE(r.header("repr-digest"), reprDigest(whole));
    QVERIFY(r.body == expected);
    if (status == 206) {
        QCOMPARE(r.header("content-range"), "bytes " + QByteArray::number(first) + '-'
                         + QByteArray::number(first + expected.size() - 1) + '/' + QByteArray::number(whole.size()));
    }
}

// A client that resumes names the file it began with (If-Range): the rest of that very file,
// or the whole file when it names another.
void TestCatalogd::rangesNameTheirFile_data()
{
    QTest::addColumn<QByteArray>("ifRange"); // "ETAG" and "DATE" stand for the file's own
    QTest::addColumn<int>("status");
    QTest::newRow("its entity tag") << QByteArray("ETAG") << 206;
    QTest::newRow("its modification date") << QByteArray("DATE") << 206;
    QTest::newRow("another entity tag") << QByteArray("\"0-0\"") << 200;
    QTest::newRow("another date") << QByteArray("Tue, 01 Dec 2020 10:00:00 GMT") << 200;
}

void TestCatalogd::rangesNameTheirFile()
{
    QFETCH(QByteArray, ifRange);
    QFETCH(int, status);
    const QByteArray target = "/adminphp/up/text-editor.zip";
    const Response first = RawHttp::get(m_server.port(), target);
    QVERIFY2(first.ok, qPrintable(first.error));
    const QByteArray etag = first.header("etag");
    const QByteArray date = first.header("last-modified");
    QVERIFY(etag.startsWith('"') && etag.endsWith('"'));
    QVERIFY(date.endsWith(" GMT"));
    if (ifRange == "ETAG")
        ifRange = etag;
    else if (ifRange == "DATE")
        ifRange = date;

    const Response r = RawHttp::get(m_server.port(), target, {"Range: bytes=1000-", "If-Range: " + ifRange});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, status);
    QCOMPARE(r.header("etag"), etag);
    QVERIFY(r.body == first.body.mid(status == 206 ? 1000 : 0));
}

void TestCatalogd::throttledDownloadCompletes()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.demoMaxFileSize = 60000;
    options.extraArgs = {QStringLiteral("--rate-limit"), QStringLiteral("200000")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const Response r = RawHttp::get(server.port(), "/adminphp/up/text-editor.zip");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, 200);
    QVERIFY(r.body == fileBytes(QDir(server.dataDir()).filePath(QStringLiteral("up/text-editor.zip"))));
}

void TestCatalogd::hostileRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    auto get = [](const QByteArray &target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"; };
    QTest::newRow("up dot dot") << get("/adminphp/up/../catalog.db") << 400;
    QTest::newRow("up encoded dot dot") << get("/adminphp/up/%2E%2E%2Fcatalog.db") << 400;
    QTest::newRow("up dot dot backslash") << get("/adminphp/up/..%5Ccatalog.db") << 400;
    QTest::newRow("up absolute path") << get("/adminphp/up//etc/passwd") << 400;
    QTest::newRow("up encoded absolute path") << get("/adminphp/up/%2Fetc%2Fpasswd") << 400;
    QTest::newRow("up hidden name") << get("/adminphp/up/.catalog") << 400;
    QTest::newRow("up no name") << get("/adminphp/up/") << 400;
    QTest::newRow("up encoded nul") << get("/adminphp/up/a%00.zip") << 400;
    QTest::newRow("up missing file") << get("/adminphp/up/missing.zip") << 404;
    QTest::newRow("up invalid utf-8") << get("/adminphp/up/%FF%FE.zip") << 404;
    QTest::newRow("path climbing out") << get("/adminphp/../catalog.db") << 404;
    QTest::newRow("unknown route") << get("/adminphp/nothing.php") << 404;
    QTest::newRow("percent garbage in page") << get("/adminphp/admin_upload.php?page=%ZZ&q=%FF%FE%") << 200;
    QTest::newRow("lone percent") << get("/adminphp/users_upload.php?page=%&q=%") << 200;
    QTest::newRow("repeated parameters") << get("/adminphp/users_upload.php?page=2&page=x&page=1") << 200;
    QTest::newRow("encoded separators in query") << get("/adminphp/users_upload.php?page=1%26q%3Dx") << 200;
    QTest::newRow("over-long url") << get("/adminphp/admin_upload.php?q=" + QByteArray(20000, 'a')) << 414;
    QTest::newRow("over-long header") << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'b') + "\r\n\r\n") << 431;
    QTest::newRow("garbage request line") << QByteArray("HELLO\r\n\r\n") << 400;
    static const char binary[] = "\x16\x03\x01\x02\x00 / x\r\n\r\n";
    QTest::newRow("binary request line") << QByteArray(binary, sizeof binary - 1) << 400;
    QTest::newRow("blank inside the target") << get("/adminphp/users_upload.php?page=1&q=a b") << 200;
    QTest::newRow("other protocol version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("absolute form target") << get("http://example.com/adminphp/admin_upload.php") << 400;
    QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nnonsense\r\n\r\n") << 400;
    QTest::newRow("chunked body") << QByteArray("POST /adminphp/index.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 411;
    QTest::newRow("bad content length") << QByteArray("POST /adminphp/index.php HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << 400;
    QTest::newRow("conflicting content lengths")
            << QByteArray("POST /adminphp/index.php HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n") << 400;
    QTest::newRow("post to a list") << QByteArray("POST /adminphp/admin_upload.php HTTP/1.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << 405;
    QTest::newRow("delete method") << QByteArray("DELETE /adminphp/up/tiny-notes.txt HTTP/1.1\r\nConnection: close\r\n\r\n") << 405;
    QTest::newRow("post to administration") << QByteArray("POST /adminphp/to_examine.php?cz=5&pass=admin-pass&id=1 HTTP/1.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << 405;
    QTest::newRow("http/1.0") << QByteArray("GET /adminphp/admin_upload.php?page=1 HTTP/1.0\r\n\r\n") << 200;
}

void TestCatalogd::hostileRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const Response r = RawHttp::send(m_server.port(), request);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, status);
    if (status == 200)
        QVERIFY(RawHttp::parseCatalogPage(r.body).valid);
    // Still serving, nothing lost.
    const CatalogPage page = RawHttp::parseCatalogPage(RawHttp::get(m_server.port(), "/adminphp/admin_upload.php?page=1").body);
    QCOMPARE(page.recordCount, QStringLiteral("30"));
    QVERIFY(QFile::exists(QDir(m_server.dataDir()).filePath(QStringLiteral("up/tiny-notes.txt"))));
}

void TestCatalogd::pipelinedRequests()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /adminphp/admin_upload.php?page=2 HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET /adminphp/up/tiny-notes.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET /adminphp/users_upload.php?page=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray all;
    while (socket.waitForReadyRead(5000))
        all += socket.readAll();
    all += socket.readAll();
    QCOMPARE(all.count("HTTP/1.1 200 OK\r\n"), 3);
    QVERIFY(all.contains("?TtbBa?30?2"));
    QVERIFY(all.contains(demoFile(QStringLiteral("tiny-notes.txt"))));
    QVERIFY(all.endsWith("?TtbBa?26?2"));
}

void TestCatalogd::uploads_data()
{
    QTest::addColumn<QList<FormPart>>("parts");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("storedName"); // empty when nothing may be stored

    const QByteArray content = "uploaded bytes\x00\x01\xff end";
    const QList<FormPart> good{{"category", "工具", {}},
                               {"title", "上传的工具", {}},
                               {"licence", "免费", {}},
                               {"code", "4321", {}},
                               {"file", content, "upload-test.bin"}};
    auto with = [&](const QByteArray &name, const QByteArray &value, const QByteArray &fileName = QByteArray()) {
        QList<FormPart> parts = good;
        for (FormPart &p : parts) {
            if (p.name == name) {
                p.value = value;
                p.fileName = fileName.isNull() ? p.fileName : fileName;
            }
        }
        return parts;
    };
    auto without = [&](const QByteArray &name) {
        QList<FormPart> parts;
        for (const FormPart &p : good) {
            if (p.name != name)
                parts << p;
        }
        return parts;
    };
    const QByteArray multipart = "multipart/form-data; boundary=XyZ";
    QTest::newRow("valid") << good << multipart << 200 << QStringLiteral("upload-test.bin");
    QTest::newRow("same name again gets its own file") << good << multipart << 200 << QStringLiteral("upload-test-2.bin");
    QTest::newRow("wrong security code") << with("code", "4322") << multipart << 403 << QString();
    QTest::newRow("security code with a tail") << with("code", "43210") << multipart << 403 << QString();
    QTest::newRow("missing security code") << without("code") << multipart << 400 << QString();
    QTest::newRow("missing title") << without("title") << multipart << 400 << QString();
    QTest::newRow("blank title") << with("title", "   ") << multipart << 400 << QString();
    QTest::newRow("missing category") << without("category") << multipart << 400 << QString();
    QTest::newRow("missing licence") << without("licence") << multipart << 400 << QString();
    QTest::newRow("missing file") << without("file") << multipart << 400 << QString();
    QTest::newRow("no file chosen") << with("file", "", "") << multipart << 400 << QString();
    QTest::newRow("empty file") << with("file", "", "empty.bin") << multipart << 400 << QString();
    QTest::newRow("file name climbing out") << with("file", content, "../evil.bin") << multipart << 400 << QString();
    QTest::newRow("file name with folder") << with("file", content, "a/evil.bin") << multipart << 400 << QString();
    QTest::newRow("file name windows path") << with("file", content, "C:\\evil.bin") << multipart << 400 << QString();
    QTest::newRow("hidden file name") << with("file", content, ".evil") << multipart << 400 << QString();
    QTest::newRow("title with record separator") << with("title", "a\x01" "b") << multipart << 400 << QString();
    QTest::newRow("title with field separator") << with("title", "a\x02" "b") << multipart << 400 << QString();
    QTest::newRow("title with trailer marker") << with("title", "a?TtbBa?9?9") << multipart << 400 << QString();
    QTest::newRow("title too long") << with("title", QByteArray(201, 'x')) << multipart << 400 << QString();
    QTest::newRow("file name over 255 bytes")
            << with("file", content, QStringLiteral("名").repeated(100).toUtf8() + ".bin") << multipart << 400
            << QString();
    QTest::newRow("title over 255 bytes") << with("title", QStringLiteral("题").repeated(90).toUtf8())
                                          << multipart << 400 << QString();
    QTest::newRow("name of 200 characters") << with("file", content, QByteArray(196, 'n') + ".bin")
                                            << multipart << 200 << QString(196, u'n') + ".bin";
    QTest::newRow("same long name keeps within 200 characters")
            << with("file", content, QByteArray(196, 'n') + ".bin") << multipart << 200
            << QString(194, u'n') + "-2.bin";
    QTest::newRow("file name with right-to-left override")
            << with("file", content, QStringLiteral("\u202Egpj.exe").toUtf8()) << multipart << 400 << QString();
    QTest::newRow("title with C1 control") << with("title", QStringLiteral("a\u0085b").toUtf8()) << multipart
                                           << 400 << QString();
    QTest::newRow("category with zero-width space")
            << with("category", QStringLiteral("工\u200B具").toUtf8()) << multipart << 400 << QString();
    // One name in two spellings: stored composed, so the second is taken and gets its suffix.
    QTest::newRow("composed spelling") << with("file", content, QStringLiteral("caf\u00e9.txt").toUtf8())
                                       << multipart << 200 << QStringLiteral("caf\u00e9.txt");
    QTest::newRow("decomposed spelling is the same name")
            << with("file", content, QStringLiteral("cafe\u0301.txt").toUtf8()) << multipart << 200
            << QStringLiteral("caf\u00e9-2.txt");
    // The client's table: a name is stored (composed) exactly when the client can save it.
    int n = 0;
    for (const NameRow &row : nameRows()) {
        const QString name = QStringLiteral("rule%1-").arg(++n) + row.name;
        QTest::addRow("rule for names: %s", row.tag)
                << with("file", content, name.toUtf8()) << multipart << (row.accepted ? 200 : 400)
                << (row.accepted ? name.normalized(QString::NormalizationForm_C) : QString());
    }
    QTest::newRow("file over the limit") << with("file", QByteArray(20001, 'z')) << multipart << 413 << QString();
    QTest::newRow("not multipart") << good << QByteArray("application/x-www-form-urlencoded") << 400 << QString();
    QTest::newRow("wrong boundary") << good << QByteArray("multipart/form-data; boundary=Other") << 400 << QString();
}

void TestCatalogd::uploads()
{
    QFETCH(QList<FormPart>, parts);
    QFETCH(QByteArray, contentType);
    QFETCH(int, status);
    QFETCH(QString, storedName);

    // One server for all rows, started by the first; "same name again" follows "valid".
    static CatalogdProcess *server = nullptr;
    static std::unique_ptr<CatalogdProcess> owner;
    if (!server) {
        owner = std::make_unique<CatalogdProcess>();
        CatalogdProcess::Options options;
        options.extraArgs = {QStringLiteral("--max-upload-size"), QStringLiteral("20000")};
        QVERIFY2(owner->start(options), qPrintable(owner->errorString()));
        server = owner.get();
    }
    const QDir up(QDir(server->dataDir()).filePath(QStringLiteral("up")));
    const qsizetype filesBefore = up.entryList(QDir::Files).size();
    const QString pendingBefore = adminList(*server, 3).recordCount;

    const Response r = post(server->port(), "/adminphp/index.php", contentType, formBody(parts, "XyZ"));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, status);
    QVERIFY(r.header("content-type").startsWith("text/html"));

    const CatalogPage pending = adminList(*server, 3);
    if (storedName.isEmpty()) {
        QVERIFY(r.body.contains("class=\"error\""));
        QCOMPARE(pending.recordCount, pendingBefore);
        QCOMPARE(up.entryList(QDir::Files).size(), filesBefore);
        QVERIFY(QDir(QDir(server->dataDir()).filePath(QStringLiteral("tmp"))).entryList(QDir::Files).isEmpty());
        return;
    }
    QCOMPARE(pending.recordCount.toInt(), pendingBefore.toInt() + 1);
    const QStringList newest = pending.records.first();
    QCOMPARE(newest[0], QStringLiteral("工具"));
    QCOMPARE(newest[1], QStringLiteral("上传的工具"));
    QCOMPARE(newest[2], QStringLiteral("免费"));
    QCOMPARE(newest[4], storedName);
    const Response file = RawHttp::get(server->port(), "/adminphp/up/" + RawHttp::encode(storedName));
    QCOMPARE(file.body, parts.last().value);
    QCOMPARE(file.header("repr-digest"), reprDigest(file.body)); // hashed as it arrived
    // Awaiting review: not in the public list yet.
    QVERIFY(!RawHttp::get(server->port(), "/adminphp/users_upload.php?page=1").body.contains(storedName.toUtf8()));
}

void TestCatalogd::uploadWithCurl()
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        QSKIP("curl is not installed (scripts/install-deps.sh installs it)");
    CatalogdProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("补丁 v2.zip"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray content(150000, 'q');
    f.write(content);
    f.close();

    QProcess p;
    p.start(curl, {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                   QStringLiteral("%{http_code}"), QStringLiteral("-F"), QStringLiteral("category=插件"),
                   QStringLiteral("-F"), QStringLiteral("title=网友上传\\测试"), QStringLiteral("-F"),
                   QStringLiteral("licence=共享"), QStringLiteral("-F"), QStringLiteral("code=4321"),
                   QStringLiteral("-F"), QStringLiteral("file=@") + path, server.baseUrl() + QStringLiteral("index.php")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.readAllStandardOutput(), QByteArray("200"));

    const CatalogPage pending = adminList(server, 3);
    QCOMPARE(pending.recordCount, QStringLiteral("5"));
    const QStringList item = pending.records.first();
    QCOMPARE(item[1], QStringLiteral("网友上传\\测试"));
    QCOMPARE(item[4], QStringLiteral("补丁 v2.zip"));
    QCOMPARE(RawHttp::get(server.port(), "/adminphp/up/" + RawHttp::encode(item[4])).body, content);
}

void TestCatalogd::oversizedUploadWithCurl()
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        QSKIP("curl is not installed (scripts/install-deps.sh installs it)");
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.extraArgs = {QStringLiteral("--max-upload-size"), QStringLiteral("1000")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("big.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3 * 1024 * 1024, 'b'));
    f.close();

    // The announced length is over the limit: refused before the body is read.
    QProcess p;
    p.start(curl, {QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}"),
                   QStringLiteral("-F"), QStringLiteral("category=a"), QStringLiteral("-F"), QStringLiteral("title=b"),
                   QStringLiteral("-F"), QStringLiteral("licence=c"), QStringLiteral("-F"), QStringLiteral("code=4321"),
                   QStringLiteral("-F"), QStringLiteral("file=@") + f.fileName(), server.baseUrl() + QStringLiteral("index.php")});
    QVERIFY(p.waitForFinished(30000));
    const QByteArray out = p.readAllStandardOutput();
    QVERIFY2(out.endsWith("\n413"), out.right(200).constData());
    QVERIFY(out.contains("class=\"error\""));
    QCOMPARE(adminList(server, 3).recordCount, QStringLiteral("4"));
}

void TestCatalogd::uploadPageInChromium()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/install-deps.sh --test installs it)");
    QTemporaryDir profile;
    QProcess p;
    p.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                       QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                       QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                       QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile.path(),
                       QStringLiteral("--dump-dom"), m_server.baseUrl() + QStringLiteral("index.php")});
    QVERIFY(p.waitForFinished(90000));
    const QString dom = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(dom.contains(QStringLiteral("enctype=\"multipart/form-data\"")), qPrintable(dom.left(500)));
    static const QRegularExpression field(QStringLiteral("<input[^>]*name=\"(\\w+)\""));
    QStringList names;
    for (auto it = field.globalMatch(dom); it.hasNext();)
        names << it.next().captured(1);
    QCOMPARE(names, (QStringList{QStringLiteral("category"), QStringLiteral("title"), QStringLiteral("licence"),
                                 QStringLiteral("file"), QStringLiteral("code")}));
    QVERIFY(dom.contains(QStringLiteral("type=\"file\"")));
    QVERIFY(dom.contains(QStringLiteral("<button type=\"submit\">")));
}

// Guesses past the free failures are refused without a check, whether right or wrong, while
// another client is served; the back-off is logged once and never with the value.
void TestCatalogd::guessesAreLimited_data()
{
    QTest::addColumn<bool>("code"); // the security code of the upload page, else the password
    QTest::newRow("security code") << true;
    QTest::newRow("administrator password") << false;
}

void TestCatalogd::guessesAreLimited()
{
    QFETCH(bool, code);
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.demo = false;
    options.freeFailures = 3;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const quint16 port = server.port();
    auto attempt = [&](const QByteArray &guess, const QHostAddress &from) {
        if (code)
            return RawHttp::send(port, uploadRequest(guess), 15000, from).status == 200;
        const QByteArray target = examineTarget("cz=0&pass=" + guess);
        return RawHttp::send(port, getRequest(target), 15000, from).body == "0";
    };
    const QByteArray right = code ? Code.toUtf8() : Password.toUtf8();
    for (int i = 0; i < 4; ++i)
        QVERIFY(!attempt("wrong-guess-" + QByteArray::number(i), Attacker));
    QVERIFY2(!attempt(right, Attacker), "the right guess is refused too while backing off");
    QVERIFY2(attempt(right, Other), "another client is served");

    const QString log = server.output();
    QCOMPARE(log.count(QStringLiteral("127.0.0.1: repeated wrong")), 1);
    QVERIFY(!log.contains(QStringLiteral("127.0.0.2: repeated")));
    QVERIFY(!log.contains(QStringLiteral("wrong-guess")));
}

// Wrong passwords cost a slow derivation each; they run off the serving threads, so a list
// request sent during a flood of them is answered before the flood is.
void TestCatalogd::listAnsweredDuringPasswordFlood()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.freeFailures = 100000; // every guess is derived
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    constexpr int flood = 120;
    QByteArray requests;
    for (int i = 0; i < flood; ++i)
        requests += "GET " + examineTarget("cz=0&pass=wrong" + QByteArray::number(i))
                    + " HTTP/1.1\r\nHost: x\r\n\r\n";
    QTcpSocket attacker;
    attacker.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(attacker.waitForConnected(5000));
    attacker.write(requests);
    QVERIFY(attacker.waitForReadyRead(15000)); // the flood has begun

    const Response list = RawHttp::send(server.port(), getRequest("/adminphp/admin_upload.php?page=1"),
                                        15000, Other);
    attacker.waitForReadyRead(0);
    QByteArray answers = attacker.readAll();
    QCOMPARE(list.status, 200);
    QVERIFY2(answers.count("HTTP/1.1 200 OK") < flood, "the list was answered before the flood");
    while (answers.count("HTTP/1.1 200 OK") < flood && attacker.waitForReadyRead(30000))
        answers += attacker.readAll();
    QCOMPARE(answers.count("\r\n\r\n1"), flood); // every guess still judged, in order
}

void TestCatalogd::connectionsPerAddressAreCapped()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.connectionsPerPeer = 4;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const auto idle = openMany(server.port(), 4, QByteArray());
    QTest::qWait(300);
    const QByteArray list = getRequest("/adminphp/admin_upload.php?page=1");
    QCOMPARE(RawHttp::send(server.port(), list, 15000, Attacker).status, 503);
    QCOMPARE(RawHttp::send(server.port(), list, 15000, Other).status, 200);
}

// A new connection has --header-timeout for its first head from the moment it connects: one
// that never says a word is closed without an answer, one that trickles gets 408.
void TestCatalogd::headDeadlineFromTheStart_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("silent") << QByteArray() << QByteArray();
    QTest::newRow("part of a head") << QByteArray("GET /adminphp/") << QByteArray("HTTP/1.1 408 ");
}

void TestCatalogd::headDeadlineFromTheStart()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.demo = false;
    options.extraArgs = {QStringLiteral("--header-timeout"), QStringLiteral("1")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(s.waitForConnected(5000));
    s.write(sent);
    QElapsedTimer open;
    open.start();
    QByteArray received;
    while (s.state() == QAbstractSocket::ConnectedState && open.elapsed() < 8000) {
        s.waitForReadyRead(200);
        received += s.readAll();
    }
    QCOMPARE(s.state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(received.startsWith(answer) && (answer.isEmpty() == received.isEmpty()), received.constData());
}

// At the connection cap a newcomer is let in by closing the connection that has waited longest
// for a request head, counted for an idle keep-alive connection from its last answer; one that
// is being answered is never closed for it.
void TestCatalogd::longestWaitingMakesRoom_data()
{
    QTest::addColumn<QByteArray>("kinds"); // the connections at the cap in the order opened:
                                           // s slow head, k keep-alive answered after the rest,
                                           // d download being answered
    QTest::addColumn<QList<int>>("closed"); // which of them the two newcomers close
    QTest::newRow("slow heads: the oldest go") << QByteArray("ssssss") << QList<int>{0, 1};
    QTest::newRow("keep-alive waits from its answer") << QByteArray("kssssd") << QList<int>{1, 2};
    QTest::newRow("all being answered: none goes") << QByteArray("dddddd") << QList<int>{};
}

void TestCatalogd::longestWaitingMakesRoom()
{
    QFETCH(QByteArray, kinds);
    QFETCH(QList<int>, closed);
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.extraArgs = {QStringLiteral("--max-connections"), QString::number(kinds.size()),
                         QStringLiteral("--rate-limit"), QStringLiteral("1000")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (const char kind : kinds) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(Attacker);
        s->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(s->waitForConnected(5000));
        if (kind == 's')
            s->write("GET /adminphp/admin_upload.php");
        else if (kind == 'd')
            s->write("GET /adminphp/up/tool-patch.zip HTTP/1.1\r\nHost: x\r\n\r\n");
        if (kind != 'k')
            QVERIFY(s->waitForBytesWritten(5000) && (kind == 's' || s->waitForReadyRead(5000)));
        QTest::qWait(50); // one after the other
        held.push_back(std::move(s));
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (kinds[qsizetype(i)] != 'k')
            continue;
        held[i]->write("GET /adminphp/admin_upload.php?page=1 HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(held[i]->waitForReadyRead(5000));
        held[i]->readAll();
    }

    // Two newcomers that keep their connections.
    QTcpSocket newcomers[2];
    for (QTcpSocket &s : newcomers) {
        s.bind(Other);
        s.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(s.waitForConnected(5000));
        s.write("GET /adminphp/admin_upload.php?page=1 HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(s.waitForReadyRead(closed.isEmpty() ? 1500 : 5000), !closed.isEmpty());
    }
    QTest::qWait(300);
    for (std::size_t i = 0; i < held.size(); ++i) {
        QTcpSocket &s = *held[i];
        if (closed.contains(int(i)))
            QVERIFY2(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(3000),
                     qPrintable(QStringLiteral("connection %1 is still open").arg(i)));
        else
            QVERIFY2(s.state() == QAbstractSocket::ConnectedState && !s.waitForDisconnected(50),
                     qPrintable(QStringLiteral("connection %1 was closed").arg(i)));
    }
    QCOMPARE(server.output().count(QStringLiteral("connections at the cap")), closed.isEmpty() ? 0 : 1);
}

// Descriptors run out: accepting pauses instead of spinning, and the server serves again once
// the slow connections are dropped at their head deadline.
void TestCatalogd::descriptorExhaustionRecovers()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.descriptorLimit = 64;
    options.connectionsPerPeer = 1000;
#if defined(__SANITIZE_ADDRESS__)
    // UBSan checks an object's type through a pipe it opens each time: with no descriptor left
    // it takes every object for an invalid one. Here the connection cap keeps a few spare.
    const bool exhaust = false;
    options.extraArgs = {QStringLiteral("--max-connections"), QStringLiteral("16")};
#else
    const bool exhaust = true;
    options.extraArgs = {QStringLiteral("--max-connections"), QStringLiteral("1000")};
#endif
    options.extraArgs << QStringLiteral("--header-timeout") << QStringLiteral("2");
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const double cpuBefore = server.cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const auto slow = openMany(server.port(), 80, "G"); // a head that never ends
    QTest::qWait(1000);

    const QByteArray list = getRequest("/adminphp/admin_upload.php?page=1");
    QTRY_VERIFY_WITH_TIMEOUT(RawHttp::send(server.port(), list, 2000, Other).status == 200, 30000);
    QTest::qWait(1000);
    const double cpuShare = (server.cpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000);
    QVERIFY2(cpuShare < 0.5, qPrintable(QStringLiteral("CPU share %1").arg(cpuShare)));
    QCOMPARE(server.output().contains(QStringLiteral("cannot accept a connection")), exhaust);
}

// Clients that send requests and never read the answers hold a bounded amount of memory, and
// the others are still served.
void TestCatalogd::unreadPipelinesAreBounded()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.connectionsPerPeer = 1000;
    options.extraArgs = {QStringLiteral("--max-unsent-bytes"), QStringLiteral("4000000")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const qint64 before = server.residentKiB();
    QByteArray pipeline;
    for (int i = 0; i < 1500; ++i)
        pipeline += "GET /adminphp/admin_upload.php?page=1 HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto unread = openMany(server.port(), 60, pipeline);
    QTest::qWait(3000);

    // Served, however long the sanitizer build takes to get through the others' requests.
    const Response list = RawHttp::send(server.port(), getRequest("/adminphp/users_upload.php?page=2"),
                                        60000, Other);
    QCOMPARE(list.status, 200);
    const qint64 grown = server.residentKiB() - before;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: the size measures that, not the server.
    Q_UNUSED(grown);
#else
    QVERIFY2(grown < 30 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
#endif
}

// Form bodies take room in the spool before they are read: over the cap, or a second upload
// of the same client at once, is refused before its body; another client's upload goes on.
void TestCatalogd::spoolIsCapped()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.extraArgs = {QStringLiteral("--max-spool-bytes"), QStringLiteral("300000"),
                         QStringLiteral("--max-upload-size"), QStringLiteral("1000000")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const quint16 port = server.port();
    const QByteArray head = "POST /adminphp/index.php HTTP/1.1\r\nHost: x\r\n"
                            "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: ";

    // Over the cap: answered from the head alone.
    QCOMPARE(RawHttp::send(port, head + "400000\r\n\r\n").status, 503);

    const QByteArray upload = uploadRequest(Code.toUtf8(), QByteArray(150000, 'u'), "first.bin");
    QTcpSocket first;
    first.bind(Attacker);
    first.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(first.waitForConnected(5000));
    first.write(upload.left(upload.size() / 2));
    QVERIFY(first.waitForBytesWritten(5000));
    QTest::qWait(300);
    QCOMPARE(RawHttp::send(port, uploadRequest(Code.toUtf8()), 15000, Attacker).status, 429);
    const Response other = RawHttp::send(port, uploadRequest(Code.toUtf8(), QByteArray(100000, 'o'),
                                                              "other.bin"),
                                         15000, Other);
    QCOMPARE(other.status, 200);

    first.write(upload.mid(upload.size() / 2));
    QByteArray answer;
    while (!answer.contains("</html>") && first.waitForReadyRead(15000))
        answer += first.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK"), answer.left(200).constData());
    const CatalogPage pending = adminList(server, 3);
    QCOMPARE(pending.recordCount, QStringLiteral("6"));
}

// A body that trickles in is dropped once it has had its grace time, and its spooled part with it.
void TestCatalogd::slowBodyIsDropped()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.extraArgs = {QStringLiteral("--min-body-rate"), QStringLiteral("100000")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const QByteArray upload = uploadRequest(Code.toUtf8(), QByteArray(900000, 's'), "slow.bin");
    QTcpSocket slow;
    slow.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(slow.waitForConnected(5000));
    slow.write(upload.left(upload.indexOf("slow.bin") + 20000));
    QVERIFY(slow.waitForBytesWritten(5000));
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && slow.waitForReadyRead(30000))
        answer += slow.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 408 "), answer.left(100).constData());
    QCOMPARE(adminList(server, 3).recordCount, QStringLiteral("4"));
    QVERIFY(QDir(QDir(server.dataDir()).filePath(QStringLiteral("tmp"))).entryList(QDir::Files).isEmpty());
}

// Behind a trusted proxy the client is the address it forwards; anyone else's forwarding is
// ignored.
void TestCatalogd::trustedProxyNamesTheClient()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.demo = false;
    options.freeFailures = 2;
    options.extraArgs = {QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    auto login = [&](const QByteArray &password, const QByteArray &client, const QHostAddress &from) {
        const QByteArray target = examineTarget("cz=0&pass=" + password);
        return RawHttp::send(server.port(), getRequest(target, {"X-Forwarded-For: 10.9.8.1, " + client}),
                             15000, from)
                .body;
    };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(login("wrong", "203.0.113.7", Attacker), QByteArray("1"));
    QCOMPARE(login(Password.toUtf8(), "203.0.113.7", Attacker), QByteArray("1"));
    QCOMPARE(login(Password.toUtf8(), "203.0.113.8", Attacker), QByteArray("0"));
    // What the proxy forwards must be an address: anything else is refused and charged to no
    // one, neither the proxy's own budget nor a made-up client's.
    for (const QByteArray bad : {"unknown", "", "203.0.113.11/24", "[203.0.113.12]"}) {
        const Response r = RawHttp::send(server.port(), getRequest(examineTarget("cz=0&pass=wrong"),
                                                                   {"X-Forwarded-For: " + bad}),
                                         15000, Attacker);
        QCOMPARE(r.status, 400);
    }
    QCOMPARE(RawHttp::send(server.port(), getRequest(examineTarget("cz=0&" + passQuery(Password))), 15000,
                           Attacker).body,
             QByteArray("0"));
    // An IPv6 site (/48) has one budget a few times a peer's, however many /64s it guesses from.
    for (int i = 1; i <= 9; ++i)
        QCOMPARE(login("wrong", "2001:db8:1:" + QByteArray::number(i) + "::1", Attacker), QByteArray("1"));
    QCOMPARE(login(Password.toUtf8(), "2001:db8:1:ff::1", Attacker), QByteArray("1"));
    QCOMPARE(login(Password.toUtf8(), "2001:db8:2::1", Attacker), QByteArray("0"));
    QTRY_COMPARE(server.output().count(QStringLiteral("2001:db8:1::/48: repeated wrong")), 1);
    // Not a trusted proxy: its own address counts, whatever it forwards.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(login("wrong", "203.0.113.9", Other), QByteArray("1"));
    QCOMPARE(login(Password.toUtf8(), "203.0.113.10", Other), QByteArray("1"));
    QTRY_VERIFY(server.output().contains(QStringLiteral("203.0.113.8 - - [")));
    QVERIFY(server.output().contains(QStringLiteral("\"GET /adminphp/to_examine.php?cz&pass HTTP/1.1\" 200")));
}

void TestCatalogd::itemFilesThroughTheProxy()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.extraArgs = {QStringLiteral("--x-accel-redirect"), QStringLiteral("/internal/up/")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const Response r = RawHttp::get(server.port(), "/adminphp/up/read%20me.txt");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("x-accel-redirect"), QByteArray("/internal/up/read%20me.txt"));
    QVERIFY(r.body.isEmpty());
    verifyInertDownload(r);
    // For nginx to pass on with the file it sends.
    QCOMPARE(r.header("repr-digest"),
             reprDigest(readFile(server.dataDir() + QStringLiteral("/up/read me.txt"))));
    QCOMPARE(RawHttp::get(server.port(), "/adminphp/up/missing.zip").status, 404);
    QCOMPARE(RawHttp::get(server.port(), "/adminphp/up/..%2Fcatalog.db").status, 400);
}

// A data folder of the catalogd before digests: its store is upgraded, and the digests of its
// files are computed after start, the files answered without one until theirs is known.
void TestCatalogd::olderFolderGetsItsDigests()
{
    if (qEnvironmentVariableIsSet("TAVREL_CATALOGD_DATABASE"))
        QSKIP("the older store is made with SQLite here");
    QTemporaryDir dir;
    CatalogdProcess::Options options;
    options.dataDir = dir.path();
    {
        CatalogdProcess before;
        QVERIFY2(before.start(options), qPrintable(before.errorString()));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(dir.filePath(QStringLiteral("catalog.db")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE items DROP COLUMN sha256")));
        QVERIFY(q.exec(QStringLiteral("DROP TABLE audit"))); // a later format's, too
        QVERIFY(q.exec(QStringLiteral("UPDATE settings SET value = '1' WHERE key = 'store_format'")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));

    CatalogdProcess server;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const QByteArray target = "/adminphp/up/text-editor.zip";
    QTRY_VERIFY_WITH_TIMEOUT(!RawHttp::get(server.port(), target).header("repr-digest").isEmpty(), 10000);
    const Response r = RawHttp::get(server.port(), target);
    QCOMPARE(r.header("repr-digest"), reprDigest(r.body));
    QVERIFY(server.output().contains(QStringLiteral("upgrading the store to format 2")));
}

// SIGTERM: no new connections, the download in flight finishes, the server exits with 0.
void TestCatalogd::stopsGracefully()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.extraArgs = {QStringLiteral("--rate-limit"), QStringLiteral("100000")};
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const QByteArray file = fileBytes(QDir(server.dataDir()).filePath(QStringLiteral("up/text-editor.zip")));
    QTcpSocket download;
    download.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    download.write(getRequest("/adminphp/up/text-editor.zip"));
    QVERIFY(download.waitForReadyRead(5000));
    QByteArray received = download.readAll();

    ::kill(pid_t(server.process()->processId()), SIGTERM);
    while (download.waitForReadyRead(10000))
        received += download.readAll();
    QVERIFY(received.endsWith(file));
    QVERIFY(server.process()->waitForFinished(10000));
    QCOMPARE(server.process()->exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process()->exitCode(), 0);
}

// Two instances on one PostgreSQL store and one item folder: each sees the other's writes, and
// the first start's credentials are made once.
// Files in up/ that no item names go at the next start: one an upload of this instance had
// linked into place when it was stopped, and any old enough; a new one may be another
// instance's upload between its file and its row, and stays.
void TestCatalogd::orphanFilesGoAtStart()
{
    CatalogdProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.stop();
    const QDir data(server.dataDir());
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    auto put = [&](const QString &name, bool old) {
        QFile f(data.filePath(QStringLiteral("up/") + name));
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1 && f.flush()
               && (!old || f.setFileTime(hourAgo, QFileDevice::FileModificationTime));
    };
    QVERIFY(put(QStringLiteral("old-orphan.bin"), true));
    QVERIFY(put(QStringLiteral("in-flight.bin"), false));
    QVERIFY(put(QStringLiteral("cut-off.bin"), false));
    QVERIFY(::link(QFile::encodeName(data.filePath(QStringLiteral("up/cut-off.bin"))).constData(),
                   QFile::encodeName(data.filePath(QStringLiteral("tmp/upload-cUt0fF"))).constData()) == 0);
    QFile listed(data.filePath(QStringLiteral("up/tiny-notes.txt")));
    QVERIFY(listed.open(QIODevice::ReadWrite) && listed.setFileTime(hourAgo, QFileDevice::FileModificationTime));
    listed.close();

    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTRY_COMPARE(server.output().count(QStringLiteral("removed up/")), 2);
    QVERIFY(server.output().contains(QStringLiteral("removed up/old-orphan.bin: no item names it")));
    QVERIFY(server.output().contains(QStringLiteral("removed up/cut-off.bin: no item names it")));
    QVERIFY(!data.exists(QStringLiteral("up/old-orphan.bin")));
    QVERIFY(!data.exists(QStringLiteral("up/cut-off.bin")));
    QVERIFY(data.exists(QStringLiteral("up/in-flight.bin")));
    QCOMPARE(RawHttp::get(server.port(), "/adminphp/up/tiny-notes.txt").status, 200);
    // And an upload now leaves nothing in the spool.
    QCOMPARE(RawHttp::send(server.port(), uploadRequest(Code.toUtf8(), "new", "cut-off.bin")).status, 200);
    QVERIFY(data.exists(QStringLiteral("up/cut-off.bin")));
    QCOMPARE(QDir(data.filePath(QStringLiteral("tmp"))).entryList(QDir::Files).size(), 0);
}

void TestCatalogd::twoInstancesShareTheCatalogue()
{
    if (qEnvironmentVariableIsEmpty("TAVREL_CATALOGD_DATABASE"))
        QSKIP("needs PostgreSQL: runs in tst_catalogd_postgresql");
    QTemporaryDir dir;
    CatalogdProcess a, b;
    CatalogdProcess::Options options;
    options.dataDir = dir.path();
    options.extraArgs = {QStringLiteral("--instance"), QStringLiteral("a")};
    QVERIFY2(a.start(options), qPrintable(a.errorString()));
    options.adminPassword = QStringLiteral("not-used");
    options.extraArgs = {QStringLiteral("--instance"), QStringLiteral("b")};
    QVERIFY2(b.start(options), qPrintable(b.errorString()));
    QVERIFY(a.output().contains(QStringLiteral("administrator password: admin-pass")));
    QVERIFY(!b.output().contains(QStringLiteral("administrator password")));

    auto users = [](CatalogdProcess &s) {
        return RawHttp::parseCatalogPage(RawHttp::get(s.port(), "/adminphp/users_upload.php?page=1").body)
                .recordCount;
    };
    QCOMPARE(users(b), QStringLiteral("26")); // now in b's page cache
    const QByteArray id = adminList(a, 3).records.first().at(5).toUtf8();
    QCOMPARE(RawHttp::get(a.port(), examineTarget("cz=4&" + passQuery(Password) + "&id=" + id)).body,
             QByteArray("0"));
    QTRY_COMPARE(users(b), QStringLiteral("27"));
    QCOMPARE(RawHttp::get(b.port(), examineTarget("cz=5&" + passQuery(Password) + "&id=" + id)).body,
             QByteArray("0"));
    QTRY_COMPARE(users(a), QStringLiteral("26"));
    QCOMPARE(RawHttp::send(b.port(), uploadRequest(Code.toUtf8(), "via b", "via-b.bin")).status, 200);
    QTRY_COMPARE(adminList(a, 3).records.first().at(4), QStringLiteral("via-b.bin"));
    QCOMPARE(RawHttp::get(a.port(), "/adminphp/up/via-b.bin").body, QByteArray("via b"));
}

void TestCatalogd::statisticsCountsVisits()
{
    static const QRegularExpression visits(QStringLiteral("id=\"visits\">(\\d+)<"));
    const Response first = RawHttp::get(m_server.port(), "/kovitongji.asp");
    const Response second = RawHttp::get(m_server.port(), "/kovitongji.asp?from=client");
    QCOMPARE(first.status, 200);
    QVERIFY(first.header("content-type").startsWith("text/html"));
    const auto a = visits.match(QString::fromUtf8(first.body));
    const auto b = visits.match(QString::fromUtf8(second.body));
    QVERIFY(a.hasMatch() && b.hasMatch());
    QCOMPARE(b.captured(1).toInt(), a.captured(1).toInt() + 1);
}

// Many clients at once, each on its own connection, all in flight together.
void TestCatalogd::concurrentClients()
{
    constexpr int clients = 32;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> replies(clients);
    for (int i = 0; i < clients; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QStringLiteral("127.0.0.1"), m_server.port());
        const QByteArray target = i % 3 == 0 ? "/adminphp/up/text-editor.zip"
                : i % 3 == 1                 ? "/adminphp/users_upload.php?page=" + QByteArray::number(i % 2 + 1)
                                             : examineTarget("cz=3&" + passQuery(Password) + "&page=1");
        s->write("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        connect(s.get(), &QTcpSocket::readyRead, this, [&replies, i, raw = s.get()] { replies[i] += raw->readAll(); });
        sockets.push_back(std::move(s));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(sockets.begin(), sockets.end(),
                                         [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; }),
                             60000);
    const QByteArray file = demoFile(QStringLiteral("text-editor.zip"));
    for (int i = 0; i < clients; ++i) {
        replies[i] += sockets[i]->readAll();
        QVERIFY2(replies[i].startsWith("HTTP/1.1 200 OK\r\n"), replies[i].left(100).constData());
        const QByteArray body = replies[i].mid(replies[i].indexOf("\r\n\r\n") + 4);
        if (i % 3 == 0)
            QVERIFY(body == file);
        else if (i % 3 == 1)
            QVERIFY(body.endsWith("?TtbBa?26?2"));
        else
            QVERIFY(body.endsWith("?TtbBa?4?1"));
    }
}

void TestCatalogd::concurrentDeletesOfOneItem()
{
    CatalogdProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QByteArray id = adminList(server, 2).records.first().at(5).toUtf8();
    constexpr int clients = 8;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        s->write("GET " + examineTarget("cz=5&" + passQuery(Password) + "&id=" + id)
                 + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        sockets.push_back(std::move(s));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(sockets.begin(), sockets.end(),
                                         [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; }),
                             30000);
    int done = 0, gone = 0;
    for (const auto &s : sockets) {
        const QByteArray reply = s->readAll();
        done += reply.endsWith("\r\n\r\n0");
        gone += reply.endsWith("\r\n\r\n3");
    }
    // Deleted once; every repetition is told it is done.
    QCOMPARE(done, clients);
    QCOMPARE(gone, 0);
    QCOMPARE(adminList(server, 2).recordCount, QStringLiteral("59"));
}

void TestCatalogd::logHasNoSecrets()
{
    CatalogdProcess server;
    CatalogdProcess::Options options;
    options.adminPassword = QStringLiteral("Sekr1t-PW");
    options.securityCode = QStringLiteral("98765");
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    const QByteArray pass = passQuery(options.adminPassword);
    const quint16 port = server.port();
    RawHttp::get(port, examineTarget("cz=0&" + pass));
    RawHttp::get(port, examineTarget("cz=0&pass=Wrong-Guess-77"));
    RawHttp::get(port, examineTarget("cz=6&" + pass));
    RawHttp::get(port, examineTarget("cz=2&" + pass + "&page=1&q=abc"));
    RawHttp::get(port, examineTarget("cz=0&pass=Sekr1t&PW-piece=1")); // a password holding "&", sent raw
    post(port, "/adminphp/index.php", "multipart/form-data; boundary=B",
         formBody({{"category", "a", {}}, {"title", "b", {}}, {"licence", "c", {}}, {"code", "98765", {}},
                   {"file", "x", "x.bin"}}, "B"));
    QCOMPARE(RawHttp::get(port, examineTarget("cz=7&" + pass + "&topass=55555")).body, QByteArray("0"));
    QCOMPARE(RawHttp::get(port, examineTarget("cz=1&" + pass + "&topass=N3w-Secret")).body, QByteArray("0"));
    RawHttp::get(port, "/adminphp/users_upload.php?page=1&q=sentinel-line");

    QString log;
    QTRY_VERIFY_WITH_TIMEOUT((log = server.output()).contains(QStringLiteral("sentinel-line")), 10000);
    // Only the first start's own announcement names the credentials; the request log never does.
    log = log.mid(log.indexOf(QStringLiteral("listening on")));
    QVERIFY(log.contains(QStringLiteral("to_examine.php?cz&pass")));
    QVERIFY(log.contains(QStringLiteral("/adminphp/index.php")));
    for (const QString &secret : {QStringLiteral("Sekr1t"), QStringLiteral("98765"), QStringLiteral("55555"),
                                  QStringLiteral("N3w-Secret"), QStringLiteral("Wrong-Guess"), QStringLiteral("PW-piece")})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

QTEST_GUILESS_MAIN(TestCatalogd)
#include "tst_catalogd.moc"
