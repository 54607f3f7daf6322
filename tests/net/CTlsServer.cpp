/*
 * Provides a local https endpoint for tests. start listens on a free loopback port. Each accepted
 * connection becomes a server-side QSslSocket that finishes the handshake with the held
 * certificate and key, waits for the end of one request head, counts it, writes m_reply and
 * disconnects. makeCertificate builds the certificate and key beforehand by running openssl twice:
 * first for an EC key and signing request, then to self-sign that request with the given lifetime
 * and subject alternative name.
 */
#include "CTlsServer.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslSocket>

#include <memory>

CTlsServer::CTlsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
    : QTcpServer(parent), m_certificate(certificate), m_key(key),
      m_reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n")
{
}

bool CTlsServer::start()
{
    // Port 0 lets the system choose a free port; url reads it back through serverPort, so it gives
    // a usable address only after start returned true.
    return listen(QHostAddress(QHostAddress::LocalHost), 0);
}

QString CTlsServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void CTlsServer::incomingConnection(qintptr handle)
{
    // The server is the socket's parent, so sockets still open are destroyed with the server;
    // deleteLater on disconnect frees finished ones earlier.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // the client shows no certificate
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // A client that refuses the certificate ends the handshake; that is all there is.
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
            [socket] { socket->abort(); });
    // Only this connection's lambda holds the buffer, so bytes from several readyRead calls pile
    // up per connection until the blank line that ends the head arrives.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        const int headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // The body (a form) is not needed; the reply goes out once the head is in.
        buffer->clear();
        // Counted only here, after decrypted data held a whole head, so a handshake the client
        // refused never raises requestCount.
        ++m_requests;
        socket->write(m_reply);
        socket->disconnectFromHost();
    });
    // Begins the server side of the handshake; readyRead only delivers decrypted bytes once it has
    // completed.
    socket->startServerEncryption();
}

bool CTlsServer::makeCertificate(const QString& folder, const QString& name, const QString& altName,
                                 int days, QSslCertificate* certificate, QSslKey* key)
{
    const QString base = folder + QLatin1Char('/') + name;
    QFile ext(base + QStringLiteral(".ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=" + altName.toLatin1() + "\n");
    ext.close();
    const QString common = altName.section(QLatin1Char(':'), 1);
    QProcess csr;
    csr.start(QStringLiteral("openssl"),
              {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", base + ".key", "-subj", "/CN=" + common, "-out", base + ".csr"});
    // Each openssl step gets up to 30 s; a timeout or a non-zero exit code returns false and
    // leaves certificate and key untouched.
    if (!csr.waitForFinished(30000) || csr.exitCode() != 0)
        return false;
    QProcess sign;
    // The request is signed with its own key, so the result is self-signed; days goes to openssl
    // unchanged and the .ext file adds the subjectAltName.
    sign.start(QStringLiteral("openssl"),
               {"x509", "-req", "-in", base + ".csr", "-signkey", base + ".key", "-days",
                QString::number(days), "-extfile", base + ".ext", "-out", base + ".pem"});
    if (!sign.waitForFinished(30000) || sign.exitCode() != 0)
        return false;
    QFile pem(base + ".pem");
    QFile keyFile(base + ".key");
    if (!pem.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    *certificate = QSslCertificate(pem.readAll(), QSsl::Pem);
    *key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    // The null checks catch files openssl wrote that Qt cannot read as a PEM certificate or an EC
    // key.
    return !certificate->isNull() && !key->isNull();
}
