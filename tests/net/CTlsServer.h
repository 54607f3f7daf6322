#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

// A minimal https server for the tests: on 127.0.0.1, with the certificate it is given,
// it answers every request with one fixed reply and closes the connection.
class CTlsServer : public QTcpServer
{
    Q_OBJECT

public:
    CTlsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);

    bool start();
    // "https://127.0.0.1:<port>" followed by the path.
    QString url(const QString& path) const;
    // The full reply (status line, headers, body) sent to every request.
    void setReply(const QByteArray& reply) { m_reply = reply; }
    // Requests whose head arrived over an established encrypted connection.
    int requestCount() const { return m_requests; }

    // Makes a key and a certificate for the common name and subject alternative name
    // ("IP:127.0.0.1", "DNS:other.example") with the openssl command; days < 0 makes one
    // that has already expired. False when openssl failed.
    static bool makeCertificate(const QString& folder, const QString& name, const QString& altName,
                                int days, QSslCertificate* certificate, QSslKey* key);

protected:
    void incomingConnection(qintptr handle) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QByteArray m_reply;
    int m_requests = 0;
};
